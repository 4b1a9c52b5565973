/*
 * Packs a control value into a fixed-size, zero-filled block, lowest byte first.
 */
#include "mainwindow/XuPayload.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace XuPayload {

Block make(qint64 value)
{
    const qint64 saturated = std::clamp<qint64>(value, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max());
    // Going through unsigned makes the shifts plain bit moves for negatives: -2 becomes FE FF FF
    // FF.
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(saturated));
    Block block{};
    for (int i = 0; i < 4; ++i)
        block[i] = quint8(bits >> (8 * i));
    return block;
}

} // namespace XuPayload
