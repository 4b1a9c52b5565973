#pragma once

// Byte layouts of kernel-streaming property requests, as the driver receives them. The structs
// carry Windows' natural alignment, so their in-memory bytes are the request bytes on a
// little-endian machine.

#include "platform/WinTypes.h"

#include <cstdint>

namespace platform {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "request structs are sent as their memory bytes");

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP =
    makeGuid(0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL =
    makeGuid(0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

constexpr ULONG KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY = 13;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO = 0x1;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x2;

struct KSPROPERTY {
    GUID Set;
    ULONG Id = 0;
    ULONG Flags = 0;
};
static_assert(sizeof(KSPROPERTY) == 24, "KSPROPERTY is 24 bytes");

struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId = 0;
    ULONG Reserved = 0;
};
static_assert(sizeof(KSP_NODE) == 32, "KSP_NODE is 32 bytes");

struct KSPROPERTY_VIDEOPROCAMP_S {
    KSPROPERTY Property;
    LONG Value = 0;
    ULONG Flags = 0;
    ULONG Capabilities = 0;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 36, "KSPROPERTY_VIDEOPROCAMP_S is 36 bytes");

} // namespace platform
