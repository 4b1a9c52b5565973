#include "portraitprocessor/FrameColour.h"

#include <atomic>

namespace {

std::atomic<bool> g_assumeBt601{true};

} // namespace

FrameColour::Coding FrameColour::decide(const QVideoFrameFormat &format, bool assumeBt601WhenUnknown)
{
    Coding coding;
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        coding.matrix = Bt601;
        break;
    case QVideoFrameFormat::ColorSpace_BT709:
    case QVideoFrameFormat::ColorSpace_BT2020:
        // BT.2020 frames reach us as 8-bit SDR; BT.709 is the nearest matrix we convert with.
        coding.matrix = Bt709;
        break;
    default:
        // Most webcams that declare nothing encode BT.601, whatever their size.
        coding.matrix = assumeBt601WhenUnknown ? Bt601 : Bt709;
        break;
    }
    coding.fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    return coding;
}

FrameColour::Coding FrameColour::decide(const QVideoFrameFormat &format)
{
    return decide(format, g_assumeBt601.load(std::memory_order_relaxed));
}

void FrameColour::setAssumeBt601WhenUnknown(bool on)
{
    g_assumeBt601.store(on, std::memory_order_relaxed);
}

bool FrameColour::assumeBt601WhenUnknown()
{
    return g_assumeBt601.load(std::memory_order_relaxed);
}
