#pragma once

// The small slice of Windows types and result codes that the device layer speaks. The values are
// those Windows uses, so that logged results ("hr=") read the same as on the original platform.

#include <QString>

#include <cstdint>
#include <cstring>

namespace platform {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;

// Codes with the top bit set do not fit a signed 32-bit literal; the cast keeps their bits and
// makes them negative.
constexpr HRESULT hr(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002u);
constexpr HRESULT E_POINTER = hr(0x80004003u);
constexpr HRESULT E_FAIL = hr(0x80004005u);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = hr(0x80070057u);
constexpr HRESULT RPC_E_CHANGED_MODE = hr(0x80010106u);
constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154u);
constexpr HRESULT VFW_E_NOT_FOUND = hr(0x80040216u);

// These are positive Win32 codes, not HRESULTs. Returned unconverted they would pass SUCCEEDED(),
// so they go through HRESULT_FROM_WIN32() first.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_INVALID_HANDLE_STATE = 1609;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_SET_NOT_FOUND = 1170;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD code)
{
    // Zero and values already negative as an HRESULT pass through, so converting twice does no
    // harm. Others keep their low 16 bits and gain facility 7 and the failure bit:
    // ERROR_NOT_FOUND, 1168 or 0x490, becomes 0x80070490.
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : hr((code & 0xFFFFu) | (7u << 16) | 0x80000000u);
}

// S_FALSE is 1 and so counts as success; code that needs to tell it from S_OK must compare
// directly.
constexpr bool SUCCEEDED(HRESULT r) { return r >= 0; }
constexpr bool FAILED(HRESULT r) { return r < 0; }

// COM apartment models of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    friend bool operator==(const GUID &a, const GUID &b)
    {
        return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
            && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
    }
    friend bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
    // Orders by bytes in memory, which suits keys in ordered containers but is not numeric order:
    // on a little-endian machine a Data1 of 0x100 sorts before 1, because its first byte is 0.
    friend bool operator<(const GUID &a, const GUID &b)
    {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};
// The fields add up to 4 + 2 + 2 + 8 = 16 bytes, so this also rules out padding, whose undefined
// bytes would upset the memcmp in operator<.
static_assert(sizeof(GUID) == 16, "GUID must keep the Windows layout");

using IID = GUID;
using CLSID = GUID;

constexpr GUID makeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t b0,
                        std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                        std::uint8_t b5, std::uint8_t b6, std::uint8_t b7)
{
    GUID g;
    g.Data1 = d1;
    g.Data2 = d2;
    g.Data3 = d3;
    g.Data4[0] = b0;
    g.Data4[1] = b1;
    g.Data4[2] = b2;
    g.Data4[3] = b3;
    g.Data4[4] = b4;
    g.Data4[5] = b5;
    g.Data4[6] = b6;
    g.Data4[7] = b7;
    return g;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case, without braces.
QString guidToString(const GUID &g);

} // namespace platform
