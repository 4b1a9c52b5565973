#pragma once

#include <QtGlobal>

#include <array>

// The data block of an extension-unit write: the control's value as a 32-bit little-endian
// signed integer, then zeros up to the length the camera's unit expects for every control.
namespace XuPayload {

inline constexpr int kLength = 60;
using Block = std::array<quint8, kLength>;

// Takes a 64-bit value so that callers can offset a value near the int range without overflow;
// it is saturated to the int32 range.
Block make(qint64 value);

} // namespace XuPayload
