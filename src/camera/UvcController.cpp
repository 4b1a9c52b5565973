/*
 * Sends extension-unit requests to a camera found by its friendly name and, if given, its device
 * path. Each by-name call is a complete cycle: parse the unit GUID, open the device, issue one
 * property request and release everything again. The interface pointers and the COM flag live in
 * UvcController: open fills them, Control needs the ksControl pointer, and release drops them. The
 * filter graph is built to hold the capture filter but is not run here.
 */
#include "camera/UvcController.h"

#include "camera/CameraTypes.h"
#include "camera/UvcDShowCamera.h"
#include "camera/XuRequest.h"
#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"

#include <QDebug>
#include <QStringList>

#include <cstring>
#include <iostream>

using namespace platform;

namespace {

void toStderr(const char *text, HRESULT hr)
{
    std::cerr << text << hr << std::endl;
}

// Prefers the DevicePath property and falls back to the moniker's display name; the result is
// empty when neither can be read.
QString pathOf(IMoniker *moniker, IPropertyBag *bag)
{
    VARIANT value;
    if (SUCCEEDED(bag->Read(QStringLiteral("DevicePath"), &value)) && value.vt == VT_BSTR)
        return value.bstrVal;
    QString displayName;
    if (SUCCEEDED(moniker->GetDisplayName(&displayName)))
        return displayName;
    return QString();
}

} // namespace

// Returns the first moniker that matches, and on success the caller owns that reference. The name
// must match exactly, including case. With an empty devicePath the name alone decides, so of two
// cameras with the same name the one enumerated first wins. On failure *moniker is null.
HRESULT findVideoInputByFriendlyName(const QString &friendlyName, const QString &devicePath, IMoniker **moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    ComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                        devEnum.putVoid());
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
    if (FAILED(hr))
        return hr;
    // S_FALSE is a success code that FAILED lets through; DirectShow uses it for an empty
    // category, where there is no enumerator to call.
    if (hr == S_FALSE || !monikers)
        return VFW_E_NOT_FOUND;

    const QString wantedCore = devicePath.isEmpty() ? QString() : UvcDShowCamera::coreId(devicePath);
    IMoniker *raw = nullptr;
    while (monikers->Next(1, &raw, nullptr) == S_OK) {
        ComPtr<IMoniker> candidate(raw);
        raw = nullptr;
        ComPtr<IPropertyBag> bag;
        // A device that cannot be read is skipped rather than ending the search, so one bad entry
        // does not hide the others.
        if (FAILED(candidate->BindToStorage(IID_IPropertyBag, bag.putVoid())) || !bag)
            continue;
        VARIANT name;
        if (FAILED(bag->Read(QStringLiteral("FriendlyName"), &name)) || name.vt != VT_BSTR || name.bstrVal != friendlyName)
            continue;
        // Both paths go through coreId before the comparison, which ignores case, so they need not
        // be identical as text.
        if (!devicePath.isEmpty()
            && UvcDShowCamera::coreId(pathOf(candidate.get(), bag.get())).compare(wantedCore, Qt::CaseInsensitive) != 0)
            continue;
        *moniker = candidate.detach();
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

// Expects an object that holds nothing, because the pointers are overwritten without being
// released first. On success ksControl is ready for Control, and the caller must call release on
// the same thread to balance the COM initialisation.
HRESULT UvcController::open(const QString &friendlyName, const QString &devicePath)
{
    HRESULT hr = com().CoInitializeEx(COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        toStderr("COM初始化失败，错误码: ", hr);
        return hr;
    }
    // Set only after success, so release does not uninitialise COM for a call that failed.
    comInitialized = true;

    // The loop runs once; each break jumps to the shared error report and cleanup below it.
    do {
        hr = com().CoCreateInstance(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void **>(&graph));
        if (FAILED(hr))
            break;
        hr = com().CoCreateInstance(CLSID_CaptureGraphBuilder2, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                    reinterpret_cast<void **>(&builder));
        if (FAILED(hr))
            break;
        hr = builder->SetFiltergraph(graph);
        if (FAILED(hr))
            break;
        ComPtr<IMoniker> moniker;
        hr = findVideoInputByFriendlyName(friendlyName, devicePath, moniker.put());
        if (FAILED(hr))
            break;
        hr = moniker->BindToObject(IID_IBaseFilter, reinterpret_cast<void **>(&filter));
        moniker.reset();
        if (FAILED(hr))
            break;
        hr = graph->AddFilter(filter, QStringLiteral("Capture Filter"));
        if (FAILED(hr))
            break;

        hr = filter->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(&ksControl));
        if (FAILED(hr)) {
            // Cleared so that release does not act on whatever the failed query left in the
            // pointer.
            ksControl = nullptr;
            std::cerr << "获取IKsControl接口失败" << std::endl;
            release();
            return E_NOINTERFACE;
        }
        return S_OK;
    } while (false);

    toStderr("创建捕获图失败，错误码: ", hr);
    release();
    return hr;
}

// Returns E_POINTER before touching any output if the channel is not open or a pointer is null.
// Otherwise bytesReturned is written even when the request fails.
HRESULT UvcController::Control(std::uint32_t selector, const GUID &unit, std::uint32_t nodeId, void *buffer,
                               int length, std::uint32_t *bytesReturned, int code, int nodeFlag)
{
    if (!ksControl || !buffer || !bytesReturned)
        return E_POINTER;
    // Reads start from a zeroed buffer: if 4 bytes are asked for and the device fills 2, the last
    // 2 are zero instead of old data. A set request must keep its payload, so it is left alone.
    if (code != XuSetCur && length > 0)
        std::memset(buffer, 0, std::size_t(length));
    KSP_NODE request = makeXuRequest(unit, selector, code, nodeId, nodeFlag);
    qDebug() << "UvcController::Control - " << (code == XuSetCur ? "SET" : "GET") << ", Property ID: " << selector
             << ", Node ID: " << nodeId << ", Data Length: " << length;
    ULONG returned = 0;
    // A negative length becomes 0 before the unsigned conversion; -1 would otherwise turn into a
    // huge size.
    const HRESULT hr = ksControl->KsProperty(&request, sizeof request, buffer, ULONG(length > 0 ? length : 0),
                                             &returned);
    *bytesReturned = returned;
    if (FAILED(hr))
        toStderr("KsProperty操作失败，错误码: ", hr);
    return hr;
}

// Lets go of the interfaces in reverse order of acquisition, and all of them before
// CoUninitialize, since they must not be used afterwards. A second call must be harmless, because
// a failed open has already released once when its caller does so again.
void UvcController::release()
{
    releaseAndNull(ksControl);
    releaseAndNull(filter);
    releaseAndNull(builder);
    releaseAndNull(graph);
    if (comInitialized) {
        com().CoUninitialize();
        comInitialized = false;
    }
}

// Takes the plain 36-character form without braces. Test ok rather than the result, which may be
// partly filled after a failure. For example, 01234567-89ab-cdef-0123-456789abcdef gives Data1
// 0x01234567, Data2 0x89ab and Data3 0xcdef.
GUID parseGuidString(const QString &text, bool *ok)
{
    GUID guid;
    if (ok)
        *ok = false;
    if (text.size() != 36 || text.at(8) != QLatin1Char('-') || text.at(13) != QLatin1Char('-')
        || text.at(18) != QLatin1Char('-') || text.at(23) != QLatin1Char('-')) {
        qDebug() << "GUID格式错误，应为XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
        return guid;
    }
    const QStringList parts = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    // Catches additional dashes inside a group, which the check of the four fixed positions lets
    // through.
    if (parts.size() != 5) {
        qDebug() << "GUID分割失败，部分数量不正确";
        return guid;
    }
    bool converted = false;
    const uint d1 = parts[0].toUInt(&converted, 16);
    if (!converted) {
        qDebug() << "Data1转换失败：" << parts[0];
        return guid;
    }
    guid.Data1 = d1;
    const ushort d2 = parts[1].toUShort(&converted, 16);
    if (!converted) {
        qDebug() << "Data2转换失败：" << parts[1];
        return guid;
    }
    guid.Data2 = d2;
    const ushort d3 = parts[2].toUShort(&converted, 16);
    if (!converted) {
        qDebug() << "Data3转换失败：" << parts[2];
        return guid;
    }
    guid.Data3 = d3;
    const QString tail = parts[3] + parts[4];
    if (tail.size() != 16) {
        qDebug() << "Data4长度错误，应为16个十六进制字符";
        return guid;
    }
    // Data4 is a byte array, so it is filled pair by pair in text order: for the tail
    // 0123456789abcdef, i = 2 reads the pair at offset 4 and stores 0x45.
    for (int i = 0; i < 8; ++i) {
        const QString pair = tail.mid(2 * i, 2);
        const ushort byte = pair.toUShort(&converted, 16);
        if (!converted) {
            qDebug() << "Data4[" << i << "]转换失败：" << pair;
            return guid;
        }
        guid.Data4[i] = std::uint8_t(byte);
    }
    if (ok)
        *ok = true;
    return guid;
}

namespace {

// The GUID is parsed before the device is opened, so a malformed one costs no COM work. If parsing
// or opening fails, buffer and bytesReturned keep the caller's values.
bool requestByDeviceName(int code, const QString &friendlyName, const QString &devicePath, const QString &guidText,
                         std::uint8_t nodeId, std::uint32_t selector, int length, void *buffer,
                         std::uint32_t *bytesReturned)
{
    // A broken unit GUID from the settings would address some other property set of the device.
    bool valid = false;
    const GUID unit = parseGuidString(guidText, &valid);
    if (!valid)
        return false;
    UvcController controller;
    if (FAILED(controller.open(friendlyName, devicePath))) {
        controller.release();
        return false;
    }
    const HRESULT hr = controller.Control(selector, unit, nodeId, buffer, length, bytesReturned, code, 1);
    controller.release();
    return SUCCEEDED(hr);
}

} // namespace

// The caller picks the request code; with anything but XuSetCur, Control clears the buffer before
// the request.
bool xuGetByDeviceName(int code, const QString &friendlyName, const QString &devicePath, const QString &guidText,
                       std::uint8_t nodeId, std::uint32_t selector, int length, void *buffer,
                       std::uint32_t *bytesReturned)
{
    return requestByDeviceName(code, friendlyName, devicePath, guidText, nodeId, selector, length, buffer,
                               bytesReturned);
}

bool xuSetByDeviceName(const QString &friendlyName, const QString &devicePath, const QString &guidText,
                       std::uint8_t nodeId, std::uint32_t selector, int length, void *buffer,
                       std::uint32_t *bytesReturned)
{
    return requestByDeviceName(XuSetCur, friendlyName, devicePath, guidText, nodeId, selector, length, buffer,
                               bytesReturned);
}
