/*
 * Answers the SetupAPI device-interface calls from the rig's list of USB interfaces. Opening a set
 * copies that list under the rig's lock, and the later calls look at the copy under this object's
 * own lock, so a change to the rig does not reach a set that is already open. Enumeration writes
 * an entry's index into Reserved, the detail call passes it on in DevInst, and the property call
 * uses it to find the entry again. A failure leaves its code in a per-thread last error, so it has
 * to be read on the thread that made the call.
 */
#include "platform/sim/SimRigInternal.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform::sim {

namespace {

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
thread_local DWORD t_lastError = ERROR_SUCCESS;

bool fail(DWORD error)
{
    t_lastError = error;
    return false;
}

// SetupAPI over the rig's USB interface list. An opened set is a snapshot of the list.
class SimSetupApi : public SetupApi {
public:
    explicit SimSetupApi(std::shared_ptr<SimRig> rig) : m_rig(std::move(rig)) {}

    HDEVINFO SetupDiGetClassDevs(const GUID *classGuid, DWORD flags) override
    {
        auto &d = m_rig->internal();
        // Consulted before the rig's lock is taken. Its result is weighed together with
        // classDevsError below, which wins when both report an error.
        HRESULT r = d.consult(Op::SetupGetClassDevs);
        std::vector<SimUsbInterface> list;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.classDevsError != ERROR_SUCCESS || FAILED(r)) {
                // An HRESULT made from a Win32 error carries that error in its low 16 bits:
                // 0x80070005 becomes 5.
                t_lastError = d.classDevsError != ERROR_SUCCESS ? d.classDevsError : DWORD(r & 0xFFFF);
                return INVALID_HANDLE_VALUE;
            }
            // A null or different class, or a missing DIGCF_DEVICEINTERFACE, still opens a set,
            // but an empty one: its enumeration ends at index 0.
            if (classGuid && *classGuid == GUID_DEVINTERFACE_USB_DEVICE && (flags & DIGCF_DEVICEINTERFACE))
                list = d.usb;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter only goes up, so a destroyed handle does not come to name a newer set.
        const auto handle = reinterpret_cast<HDEVINFO>(++m_next);
        m_sets[handle] = std::move(list);
        t_lastError = ERROR_SUCCESS;
        return handle;
    }

    bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const GUID &, DWORD index, SP_DEVICE_INTERFACE_DATA *data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sets.find(set);
        if (it == m_sets.end() || !data)
            return fail(ERROR_INVALID_HANDLE);
        if (index >= it->second.size())
            return fail(ERROR_NO_MORE_ITEMS);
        data->InterfaceClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
        data->Reserved = index;
        return true;
    }

    bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA *data, char16_t *pathBuffer,
                                         DWORD pathBufferBytes, DWORD *requiredSize, SP_DEVINFO_DATA *devInfo) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Null data turns into the largest index, which entry() rejects like any other index past
        // the end.
        const SimUsbInterface *usb = entry(set, data ? data->Reserved : ~std::uintptr_t(0));
        if (!usb)
            return fail(ERROR_INVALID_HANDLE);
        // In bytes and with the terminator: a path of 10 characters needs 22.
        const DWORD needed = DWORD((usb->path.size() + 1) * sizeof(char16_t));
        if (!pathBuffer || pathBufferBytes < needed) {
            if (requiredSize)
                *requiredSize = needed;
            // A pure size query succeeds or fails as the entry's detailSizeError says; a buffer
            // that is too small fails with ERROR_INSUFFICIENT_BUFFER whatever that field holds.
            if (!pathBuffer && usb->detailSizeError == ERROR_SUCCESS)
                return true;
            return fail(pathBuffer ? ERROR_INSUFFICIENT_BUFFER : usb->detailSizeError);
        }
        for (int i = 0; i < usb->path.size(); ++i)
            pathBuffer[i] = char16_t(usb->path.at(i).unicode());
        pathBuffer[usb->path.size()] = u'\0';
        if (devInfo)
            devInfo->DevInst = DWORD(data->Reserved);
        t_lastError = ERROR_SUCCESS;
        return true;
    }

    bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA *devInfo, DWORD property,
                                          DWORD *regType, std::uint8_t *buffer, DWORD bufferBytes,
                                          DWORD *requiredSize) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const SimUsbInterface *usb = entry(set, devInfo ? devInfo->DevInst : ~std::uintptr_t(0));
        if (!usb)
            return fail(ERROR_INVALID_HANDLE);
        if (property != SPDRP_HARDWAREID || usb->hardwareIdFails)
            return fail(ERROR_INVALID_DATA);
        // Ids are joined with one null between them. "A" and "B" give 3 units (6 bytes), or 5
        // units (10 bytes) when hardwareIdTerminated adds the closing pair.
        std::u16string multi;
        for (const QString &id : usb->hardwareIds) {
            if (!multi.empty())
                multi += u'\0';
            multi += id.toStdU16String();
        }
        if (usb->hardwareIdTerminated)
            multi += std::u16string(2, u'\0');
        const DWORD needed = DWORD(multi.size() * sizeof(char16_t));
        // Unlike in the detail call, the size is reported on success too, and a null buffer fails
        // below.
        if (requiredSize)
            *requiredSize = needed;
        if (!buffer || bufferBytes < needed)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, multi.data(), needed);
        if (regType)
            *regType = REG_MULTI_SZ;
        t_lastError = ERROR_SUCCESS;
        return true;
    }

    bool SetupDiDestroyDeviceInfoList(HDEVINFO set) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sets.erase(set) ? true : fail(ERROR_INVALID_HANDLE);
    }

    DWORD GetLastError() override { return t_lastError; }

private:
    // The caller must hold m_mutex for as long as it uses the result, which points into m_sets and
    // dies with its set.
    const SimUsbInterface *entry(HDEVINFO set, std::uintptr_t index) const
    {
        auto it = m_sets.find(set);
        if (it == m_sets.end() || index >= it->second.size())
            return nullptr;
        return &it->second[index];
    }

    std::shared_ptr<SimRig> m_rig;
    std::mutex m_mutex;
    std::uintptr_t m_next = 0x1000;
    std::map<HDEVINFO, std::vector<SimUsbInterface>> m_sets;
};

} // namespace

std::shared_ptr<SetupApi> newSimSetupApi(SimRig &rig)
{
    // The rig must already be owned by a shared_ptr, or shared_from_this() throws. The new object
    // then keeps the rig alive.
    return std::make_shared<SimSetupApi>(rig.shared_from_this());
}

} // namespace platform::sim
