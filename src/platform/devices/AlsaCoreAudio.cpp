#include "platform/devices/AlsaCoreAudio.h"

#include "platform/devices/ComObject.h"
#include "platform/devices/V4l2Camera.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

QString endpointId(const KernelAccess::SoundCard &card)
{
    return QStringLiteral("hw:CARD=") + QString::fromStdString(card.id);
}

// Lower-case letters and digits, every other run of characters one underscore: the shape the
// sound server gives a card's name inside its source names.
QString normalised(const QString &text)
{
    QString out;
    bool gap = false;
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber()) {
            if (gap && !out.isEmpty())
                out += QLatin1Char('_');
            out += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

// Whether `token` stands in `text` as whole underscore-separated parts.
bool holdsParts(const QString &text, const QString &token)
{
    if (token.isEmpty())
        return false;
    for (qsizetype at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) {
        const qsizetype end = at + token.size();
        if ((at == 0 || text[at - 1] == QLatin1Char('_')) && (end == text.size() || text[end] == QLatin1Char('_')))
            return true;
    }
    return false;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The USB device behind a card, in the shapes a sound server's source name carries it: the
// device's serial number followed by the card's interface number (from udev's ID_SERIAL and
// ID_USB_INTERFACE_NUM), and the interface's port path (udev's ID_PATH, "usb-0:1.2:1.2"); both
// normalised. Empty for a card that is no USB interface.
struct CardUsbDevice {
    QString serialAndInterface;
    QString portPath;
};

CardUsbDevice usbDeviceOfCard(KernelAccess &kernel, const std::string &sysfsRoot, int card)
{
    CardUsbDevice out;
    const std::optional<std::string> iface =
        kernel.canonicalPath(sysfsRoot + "/class/sound/card" + std::to_string(card) + "/device");
    if (!iface)
        return out;
    const std::optional<std::string> interfaceNumber = kernel.readFile(*iface + "/bInterfaceNumber");
    if (!interfaceNumber)
        return out;
    const QString number = normalised(QString::fromStdString(*interfaceNumber));
    // The interface's own name is the bus number, the port path below the root hub, the
    // configuration and the interface: "1-1.2:1.2".
    const QString name = QString::fromStdString(iface->substr(iface->find_last_of('/') + 1));
    if (const qsizetype dash = name.indexOf(QLatin1Char('-')); dash > 0 && name.contains(QLatin1Char(':')))
        out.portPath = normalised(QStringLiteral("usb-0:") + name.mid(dash + 1));
    // The attribute is there only when the device has a serial number string.
    if (const std::optional<std::string> serial = kernel.readFile(parentOf(*iface) + "/serial")) {
        const QString s = normalised(QString::fromStdString(*serial));
        if (!s.isEmpty() && !number.isEmpty())
            out.serialAndInterface = s + QLatin1Char('_') + number;
    }
    return out;
}

// Whether a microphone id is ALSA's own device name for the card.
bool isAlsaNameOf(const QString &id, const KernelAccess::SoundCard &card)
{
    const QString own = endpointId(card);
    return id == own || id.startsWith(own + QLatin1Char(',')) || id == QStringLiteral("plug") + own
        || id.startsWith(QStringLiteral("plug") + own + QLatin1Char(','));
}

// The card a sound-server source of an ALSA card stands for: the one whose USB device its name
// carries, else the one card whose name it carries. Two cards of that name and nothing else to
// tell them apart find none, rather than the other camera's microphone.
std::optional<KernelAccess::SoundCard> cardOfSource(KernelAccess &kernel, const std::string &sysfsRoot,
                                                    const QString &id,
                                                    const std::vector<KernelAccess::SoundCard> &cards)
{
    const QString source = normalised(id);
    for (const KernelAccess::SoundCard &card : cards) {
        const CardUsbDevice usb = usbDeviceOfCard(kernel, sysfsRoot, card.index);
        if (holdsParts(source, usb.serialAndInterface) || holdsParts(source, usb.portPath))
            return card;
    }
    std::optional<KernelAccess::SoundCard> named;
    for (const KernelAccess::SoundCard &card : cards) {
        const QString name = normalised(QString::fromStdString(card.name));
        if (name.isEmpty() || !source.contains(name))
            continue;
        if (named)
            return std::nullopt;
        named = card;
    }
    return named;
}

// The element the card's capture level lives in: the microphone's own, else the card's capture
// control, else the first one with a capture volume.
std::string volumeElement(KernelAccess &kernel, int card)
{
    const std::vector<std::string> names = kernel.captureVolumeElements(card);
    for (const char *preferred : {"Mic", "Capture"}) {
        if (std::find(names.begin(), names.end(), preferred) != names.end())
            return preferred;
    }
    return names.empty() ? std::string() : names.front();
}

class EndpointVolume : public ComObject<IAudioEndpointVolume> {
public:
    EndpointVolume(std::shared_ptr<KernelAccess> kernel, int card, std::string element)
        : m_kernel(std::move(kernel))
        , m_card(card)
        , m_element(std::move(element))
    {
    }

    HRESULT GetMasterVolumeLevelScalar(float *level) override
    {
        if (!level)
            return E_POINTER;
        long min = 0, max = 0, raw = 0;
        int r = m_kernel->captureVolumeRange(m_card, m_element, &min, &max);
        if (r == 0)
            r = m_kernel->captureVolume(m_card, m_element, &raw);
        if (r < 0)
            return V4l2Camera::resultOf(r);
        *level = scalarOfRawVolume(raw, min, max);
        return S_OK;
    }

    HRESULT SetMasterVolumeLevelScalar(float level, const GUID *) override
    {
        if (std::isnan(level) || level < 0.0f || level > 1.0f)
            return E_INVALIDARG;
        long min = 0, max = 0;
        int r = m_kernel->captureVolumeRange(m_card, m_element, &min, &max);
        if (r == 0)
            r = m_kernel->setCaptureVolume(m_card, m_element, rawVolumeOfScalar(level, min, max));
        return V4l2Camera::resultOf(r);
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_IAudioEndpointVolume)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IAudioEndpointVolume *>(this);
        return S_OK;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    int m_card;
    std::string m_element;
};

class PropertyStore : public ComObject<IPropertyStore> {
public:
    explicit PropertyStore(QString friendlyName) : m_friendlyName(std::move(friendlyName)) {}

    HRESULT GetValue(const PROPERTYKEY &key, PROPVARIANT *value) override
    {
        if (!value)
            return E_POINTER;
        *value = PROPVARIANT{};
        if (key == PKEY_Device_FriendlyName) {
            value->vt = VT_LPWSTR;
            value->bstrVal = m_friendlyName;
        }
        // An unknown key reads as empty, as a property store does.
        return S_OK;
    }

private:
    QString m_friendlyName;
};

class Endpoint : public ComObject<IMMDevice> {
public:
    Endpoint(std::shared_ptr<KernelAccess> kernel, KernelAccess::SoundCard card)
        : m_kernel(std::move(kernel))
        , m_card(std::move(card))
    {
    }

    HRESULT Activate(const IID &iid, DWORD, void *, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IAudioEndpointVolume)
            return E_NOINTERFACE;
        std::string element = volumeElement(*m_kernel, m_card.index);
        if (element.empty())
            return kNotFound;
        *object = static_cast<IAudioEndpointVolume *>(new EndpointVolume(m_kernel, m_card.index, std::move(element)));
        return S_OK;
    }

    HRESULT OpenPropertyStore(DWORD, IPropertyStore **store) override
    {
        if (!store)
            return E_POINTER;
        *store = new PropertyStore(QStringLiteral("Microphone (%1)").arg(QString::fromStdString(m_card.name)));
        return S_OK;
    }

    HRESULT GetId(QString *id) override
    {
        if (!id)
            return E_POINTER;
        *id = endpointId(m_card);
        return S_OK;
    }

    HRESULT GetState(DWORD *state) override
    {
        if (!state)
            return E_POINTER;
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    KernelAccess::SoundCard m_card;
};

class EndpointCollection : public ComObject<IMMDeviceCollection> {
public:
    EndpointCollection(std::shared_ptr<KernelAccess> kernel, std::vector<KernelAccess::SoundCard> cards)
        : m_kernel(std::move(kernel))
        , m_cards(std::move(cards))
    {
    }

    HRESULT GetCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = UINT(m_cards.size());
        return S_OK;
    }

    HRESULT Item(UINT index, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        if (index >= m_cards.size())
            return E_INVALIDARG;
        *device = new Endpoint(m_kernel, m_cards[index]);
        return S_OK;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    std::vector<KernelAccess::SoundCard> m_cards;
};

class EndpointEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    EndpointEnumerator(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
        : m_kernel(std::move(kernel))
        , m_sysfsRoot(std::move(sysfsRoot))
    {
    }

    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection **devices) override
    {
        if (!devices)
            return E_POINTER;
        *devices = nullptr;
        if (flow > eAll)
            return E_INVALIDARG;
        std::vector<KernelAccess::SoundCard> cards;
        // Playback endpoints are not part of this layer; a card present is an active endpoint.
        if (flow != eRender && (stateMask & DEVICE_STATE_ACTIVE))
            cards = captureCards();
        *devices = new EndpointCollection(m_kernel, std::move(cards));
        return S_OK;
    }

    HRESULT GetDevice(const QString &id, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        const std::vector<KernelAccess::SoundCard> cards = captureCards();
        for (const KernelAccess::SoundCard &card : cards) {
            if (isAlsaNameOf(id, card)) {
                *device = new Endpoint(m_kernel, card);
                return S_OK;
            }
        }
        if (!id.startsWith(QLatin1String("alsa_input.")))
            return kNotFound;
        const std::optional<KernelAccess::SoundCard> card = cardOfSource(*m_kernel, m_sysfsRoot, id, cards);
        if (!card)
            return kNotFound;
        *device = new Endpoint(m_kernel, *card);
        return S_OK;
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_IMMDeviceEnumerator)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IMMDeviceEnumerator *>(this);
        return S_OK;
    }

private:
    std::vector<KernelAccess::SoundCard> captureCards()
    {
        std::vector<KernelAccess::SoundCard> cards = m_kernel->soundCards();
        cards.erase(std::remove_if(cards.begin(), cards.end(), [](const auto &c) { return !c.captures; }), cards.end());
        return cards;
    }

    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_sysfsRoot;
};

} // namespace

float scalarOfRawVolume(long raw, long min, long max)
{
    if (max <= min)
        return 1.0f;
    return float(double(std::clamp(raw, min, max) - min) / double(max - min));
}

long rawVolumeOfScalar(float scalar, long min, long max)
{
    if (max <= min)
        return min;
    return min + std::lround(double(std::clamp(scalar, 0.0f, 1.0f)) * double(max - min));
}

IMMDeviceEnumerator *newAlsaEndpointEnumerator(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
{
    return new EndpointEnumerator(std::move(kernel), std::move(sysfsRoot));
}

} // namespace platform
