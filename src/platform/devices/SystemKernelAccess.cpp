/*
 * Answers requests with direct system calls and libasound, and turns failures into return values.
 * The integer calls give zero or a positive result on success and a negative errno on failure; the
 * others give an empty optional or list. System calls that a signal interrupts are repeated,
 * except close. The sound functions keep nothing open between calls: each opens the card's control
 * or mixer as "hw:N", asks, and closes it again, so no state is shared between them.
 */
#include "platform/devices/SystemKernelAccess.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

// Call it straight after the failing call, before anything else can change errno. With errno 0 it
// gives -EIO, because a returned 0 would read as success.
int negativeErrno()
{
    return errno > 0 ? -errno : -EIO;
}

// A mixer of one card with its simple elements loaded, closed when it goes.
class Mixer {
public:
    explicit Mixer(int card)
    {
        snd_mixer_t *mixer = nullptr;
        int r = snd_mixer_open(&mixer, 0);
        if (r < 0) {
            m_error = r;
            return;
        }
        // The handle gets its owner before the steps that can still fail, so the reset below
        // closes it.
        m_mixer.reset(mixer);
        const std::string name = "hw:" + std::to_string(card);
        // The order is fixed: the card is attached, the simple element class registered, and only
        // then can the load fill in the elements. The chain stops at the first failure with its
        // code in r.
        if ((r = snd_mixer_attach(mixer, name.c_str())) < 0 || (r = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0
            || (r = snd_mixer_load(mixer)) < 0) {
            m_error = r;
            m_mixer.reset();
        }
    }

    int error() const { return m_error; }
    snd_mixer_t *get() const { return m_mixer.get(); }

    // The element of that name with a capture volume, or null (error() then tells why).
    snd_mixer_elem_t *captureElement(const std::string &element)
    {
        if (!m_mixer)
            return nullptr;
        for (snd_mixer_elem_t *e = snd_mixer_first_elem(m_mixer.get()); e; e = snd_mixer_elem_next(e)) {
            // The first match wins, so of several elements sharing a name only the first can be
            // reached.
            if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_capture_volume(e)
                && element == snd_mixer_selem_get_name(e))
                return e;
        }
        // The mixer opened well, so m_error is still 0 here; without this, callers returning
        // error() would report success for a missing element.
        m_error = -ENOENT;
        return nullptr;
    }

private:
    struct Close {
        void operator()(snd_mixer_t *m) const { snd_mixer_close(m); }
    };
    std::unique_ptr<snd_mixer_t, Close> m_mixer;
    int m_error = 0;
};

// A card whose control cannot be opened counts as one that does not capture.
bool cardCaptures(int card)
{
    snd_ctl_t *ctl = nullptr;
    const std::string name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, name.c_str(), 0) < 0)
        return false;
    snd_pcm_info_t *info = nullptr;
    snd_pcm_info_malloc(&info);
    bool captures = false;
    // Passing -1 asks for the first device, and the library sets -1 again after the last one,
    // which ends the loop.
    int device = -1;
    while (!captures && snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
        snd_pcm_info_set_device(info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(info, 0);
        snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
        // The query fails for a device without a capture stream, so its success alone is the
        // answer and info is not read.
        captures = snd_ctl_pcm_info(ctl, info) >= 0;
    }
    snd_pcm_info_free(info);
    snd_ctl_close(ctl);
    return captures;
}

} // namespace

int SystemKernelAccess::open(const std::string &path, int flags)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : negativeErrno();
}

int SystemKernelAccess::close(int fd)
{
    // Retrying close after EINTR could close a descriptor another thread has just been given.
    return ::close(fd) == 0 ? 0 : negativeErrno();
}

int SystemKernelAccess::ioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? r : negativeErrno();
}

// Can write less than size; the count returned tells the caller how much was taken.
long SystemKernelAccess::write(int fd, const void *data, std::size_t size)
{
    ssize_t r;
    do {
        r = ::write(fd, data, size);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? static_cast<long>(r) : negativeErrno();
}

// Reads until end of file instead of asking for the size, which sysfs does not report faithfully.
// A read error drops the part already read, while an empty file gives an empty string rather than
// nullopt.
std::optional<std::string> SystemKernelAccess::readFile(const std::string &path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::vector<std::string> SystemKernelAccess::listDirectory(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order. Sorting is by bytes, so "video10" comes before "video2".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> SystemKernelAccess::canonicalPath(const std::string &path)
{
    char resolved[PATH_MAX];
    // realpath resolves every link and fails if any part of the path does not exist, so nullopt
    // also answers for a missing file.
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::vector<KernelAccess::SoundCard> SystemKernelAccess::soundCards()
{
    std::vector<SoundCard> cards;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        SoundCard c;
        c.index = card;
        char *name = nullptr;
        if (snd_card_get_name(card, &name) >= 0 && name) {
            c.name = name;
            // The library allocates the name and leaves freeing it to the caller.
            std::free(name);
        }
        snd_ctl_t *ctl = nullptr;
        const std::string hw = "hw:" + std::to_string(card);
        // A card that cannot be opened is still listed, with its id left empty.
        if (snd_ctl_open(&ctl, hw.c_str(), 0) >= 0) {
            snd_ctl_card_info_t *info = nullptr;
            snd_ctl_card_info_malloc(&info);
            if (snd_ctl_card_info(ctl, info) >= 0)
                c.id = snd_ctl_card_info_get_id(info);
            snd_ctl_card_info_free(info);
            snd_ctl_close(ctl);
        }
        c.captures = cardCaptures(card);
        cards.push_back(std::move(c));
    }
    return cards;
}

std::vector<std::string> SystemKernelAccess::captureVolumeElements(int card)
{
    std::vector<std::string> names;
    Mixer mixer(card);
    if (!mixer.get())
        return names;
    for (snd_mixer_elem_t *e = snd_mixer_first_elem(mixer.get()); e; e = snd_mixer_elem_next(e)) {
        if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_capture_volume(e))
            names.emplace_back(snd_mixer_selem_get_name(e));
    }
    return names;
}

int SystemKernelAccess::captureVolumeRange(int card, const std::string &element, long *min, long *max)
{
    Mixer mixer(card);
    snd_mixer_elem_t *e = mixer.captureElement(element);
    if (!e)
        return mixer.error();
    // Positive results become 0, so callers see only success or a negative error. The range is in
    // the driver's raw steps, not decibels.
    return std::min(0, snd_mixer_selem_get_capture_volume_range(e, min, max));
}

int SystemKernelAccess::captureVolume(int card, const std::string &element, long *value)
{
    Mixer mixer(card);
    snd_mixer_elem_t *e = mixer.captureElement(element);
    if (!e)
        return mixer.error();
    // The first channel the element has: mono elements only answer for their mono channel.
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (snd_mixer_selem_has_capture_channel(e, channel))
            return std::min(0, snd_mixer_selem_get_capture_volume(e, channel, value));
    }
    return -ENOENT;
}

int SystemKernelAccess::setCaptureVolume(int card, const std::string &element, long value)
{
    Mixer mixer(card);
    snd_mixer_elem_t *e = mixer.captureElement(element);
    if (!e)
        return mixer.error();
    // Sets every channel to the same value: with left at 20 and right at 30, writing 25 leaves
    // both at 25.
    return std::min(0, snd_mixer_selem_set_capture_volume_all(e, value));
}

} // namespace platform
