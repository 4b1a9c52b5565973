#pragma once

#include "platform/ComInterfaces.h"

#include <QString>

#include <cstdint>

// A temporary DirectShow graph around one camera's capture filter, built for a single
// extension-unit request while the control channel is closed, and torn down right after.
// Failures are written to the standard error stream.
struct UvcController {
    platform::IGraphBuilder *graph = nullptr;
    platform::ICaptureGraphBuilder2 *builder = nullptr;
    platform::IBaseFilter *filter = nullptr;
    platform::IKsControl *ksControl = nullptr;
    bool comInitialized = false;

    // Binds the video input named `friendlyName`; with a `devicePath` the input's core id must
    // match too, so that of two cameras with one name the right one answers.
    platform::HRESULT open(const QString &friendlyName, const QString &devicePath = QString());
    platform::HRESULT Control(std::uint32_t selector, const platform::GUID &unit, std::uint32_t nodeId, void *buffer,
                              int length, std::uint32_t *bytesReturned, int code, int nodeFlag);
    void release();
};

// The first video input whose friendly name equals `friendlyName` unit for unit (and whose core
// id equals that of `devicePath`, when one is given). VFW_E_NOT_FOUND when none.
platform::HRESULT findVideoInputByFriendlyName(const QString &friendlyName, const QString &devicePath,
                                               platform::IMoniker **moniker);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to a GUID. A malformed text gives the zero GUID, or the
// fields converted before the first bad one; `ok` tells whether the whole text was valid.
platform::GUID parseGuidString(const QString &text, bool *ok = nullptr);

// One extension-unit request through a temporary UvcController. A malformed unit GUID fails
// without sending anything.
bool xuGetByDeviceName(int code, const QString &friendlyName, const QString &devicePath, const QString &guidText,
                       std::uint8_t nodeId, std::uint32_t selector, int length, void *buffer,
                       std::uint32_t *bytesReturned);
bool xuSetByDeviceName(const QString &friendlyName, const QString &devicePath, const QString &guidText,
                       std::uint8_t nodeId, std::uint32_t selector, int length, void *buffer,
                       std::uint32_t *bytesReturned);
