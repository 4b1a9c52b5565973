#pragma once

// A device of the v4l2loopback module for the scripted kernel, answering as the module's own
// source does: the capabilities an opener sees follow who writes it (with exclusive_caps=1 the
// node offers output only while no writer is attached, and capture only once one has been), the
// writer is the opener the module marked as such and gives the output side back when it closes,
// the output format's sizeimage comes back page-aligned from S_FMT while readers' G_FMT keeps the
// exact size, and a written frame's length (bytesused) is the count handed to write(). Two
// module versions answer differently on the points that matter to a writer:
//  - 0.12.7 (Debian 12) marks an opener as the writer only on STREAMON of the output queue; a
//    write() alone attaches no writer, so closing such an opener leaves the node offering
//    neither side until the module is reloaded;
//  - 0.13 also marks the opener that first write()s; while one opener holds the output, another
//    one's STREAMON is refused as busy and its write() with EINVAL.

#include "support/FakeKernel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test {

class FakeLoopbackNode : public FakeKernel::VideoNode {
public:
    enum class Module { V0_12_7, V0_13 };
    friend void PrintTo(Module module, std::ostream *os) { *os << (module == Module::V0_12_7 ? "0.12.7" : "0.13"); }

    FakeLoopbackNode(std::string path, std::string card, Module module = Module::V0_12_7, bool exclusiveCaps = true);

    int ioctl(unsigned long request, void *arg) override;
    long write(const void *data, std::size_t size) override;

    // Another program opens the node, sets YUYV of the size given and writes one frame, marking
    // itself as the writer by STREAMON or not; it stays open until otherProgramCloses().
    void otherProgramWrites(bool streamOn, std::uint32_t width = 640, std::uint32_t height = 480);
    void otherProgramCloses();
    // Another program writes it with STREAMON, on a module loaded with exclusive_caps as given.
    void takeByOtherWriter(bool exclusiveCaps);

    // What an opener's QUERYCAP reports as the node's capabilities now.
    std::uint32_t currentCaps() const;
    // What a reader's G_FMT on the capture queue gives; nothing while it is refused.
    std::optional<v4l2_pix_format> readerFormat() const;

    // What reached the driver from our side (the other program's calls are not listed).
    std::vector<v4l2_format> formatCalls;   // every S_FMT, as it came in
    std::vector<v4l2_streamparm> rateCalls; // every S_PARM, as it came in
    std::vector<std::uint32_t> streamOnCalls;
    // Each written frame as readers get it: bytesused bytes.
    std::vector<std::vector<std::uint8_t>> frames;

    // module parameter max_openers
    int maxOpeners = 10;

protected:
    int opened() override;
    void closed() override;

private:
    enum class Role { Unknown, Writer, Reader };
    static constexpr int kOtherProgram = -7;

    int setOutputFormat(v4l2_format *f);
    int streamOn(std::uint32_t type);
    bool outputHeldByAnother() const;
    int allocateBuffers();

    Module m_module;
    bool m_announceAllCaps;
    bool m_readyForCapture = false;
    bool m_readyForOutput = true;
    bool m_keepFormat = false;
    v4l2_pix_format m_pixFormat{};
    std::size_t m_bufferSize = 0;
    int m_openCount = 0;
    std::map<int, Role> m_openers;
};

} // namespace test
