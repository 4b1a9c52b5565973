#pragma once

#include "video/RhiVideoWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rhitest {

// Runs the event loop until `done` holds or the time is up; the caller asserts on the result.
template <typename Pred>
bool waitUntil(Pred done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// An NV12 frame in memory: luma rows of `strideY` bytes, then interleaved U, V rows of
// `strideUV` bytes at half resolution. Padding bytes hold a loud pattern, so that a reader that
// ignores the stride shows it.
struct Nv12Frame {
    int width = 0;
    int height = 0;
    int strideY = 0;
    int strideUV = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> uv;

    Nv12Frame(int w, int h, int padY = 0, int padUV = 0)
        : width(w), height(h), strideY(w + padY), strideUV((w / 2) * 2 + padUV),
          y(size_t(strideY) * h, 0xEE), uv(size_t(strideUV) * (h / 2), 0x11)
    {
    }
    uint8_t &luma(int x, int yy) { return y[size_t(yy) * strideY + x]; }
    uint8_t &u(int cx, int cy) { return uv[size_t(cy) * strideUV + 2 * cx]; }
    uint8_t &v(int cx, int cy) { return uv[size_t(cy) * strideUV + 2 * cx + 1]; }

    void fill(uint8_t Y, uint8_t U, uint8_t V)
    {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                luma(c, r) = Y;
        for (int r = 0; r < height / 2; ++r)
            for (int c = 0; c < width / 2; ++c) {
                u(c, r) = U;
                v(c, r) = V;
            }
    }

    void sendTo(RhiVideoWindow &w, bool bt709 = false, bool fullRange = false) const
    {
        w.setNv12Frame(y.data(), strideY, uv.data(), strideUV, width, height, bt709, fullRange);
    }
};

// Counts the window's frames so a case can wait for the one drawn after its change.
class FrameCounter {
public:
    explicit FrameCounter(RhiVideoWindow &w)
    {
        QObject::connect(&w, &RhiVideoWindow::framePresented, &w, [this] { ++presented; });
        QObject::connect(&w, &RhiVideoWindow::firstFramePresented, &w, [this] { ++first; });
    }
    int presented = 0;
    int first = 0;
};

// A shown window of the given size with a frame counter; the window is exposed on return.
class ShownWindow {
public:
    explicit ShownWindow(const QSize &size) : window(new RhiVideoWindow), counter(*window)
    {
        window->resize(size);
        window->show();
    }
    bool waitExposed() { return waitUntil([this] { return window->isExposed(); }); }
    // Waits for the next frame drawn after this call.
    bool nextFrame()
    {
        const int before = counter.presented;
        return waitUntil([&] { return counter.presented > before; });
    }

    std::unique_ptr<RhiVideoWindow> window;
    FrameCounter counter;
};

// One view of the picture: the mirror flags and a clockwise quarter turn.
struct ViewCase {
    bool mirrorH;
    bool mirrorV;
    int rotation;
};

inline void PrintTo(const ViewCase &c, std::ostream *os)
{
    *os << "mirrorH " << c.mirrorH << " mirrorV " << c.mirrorV << " rotation " << c.rotation;
}

// All sixteen: both mirror flags with rotations 0, 90, 180 and 270.
inline std::vector<ViewCase> allViews()
{
    std::vector<ViewCase> cases;
    for (int rotation : {0, 90, 180, 270})
        for (bool h : {false, true})
            for (bool v : {false, true})
                cases.push_back({h, v, rotation});
    return cases;
}

inline std::string viewName(const ::testing::TestParamInfo<ViewCase> &info)
{
    return std::string(info.param.mirrorH ? "H" : "") + (info.param.mirrorV ? "V" : "") + "R"
        + std::to_string(info.param.rotation);
}

} // namespace rhitest
