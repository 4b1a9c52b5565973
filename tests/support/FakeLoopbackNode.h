#pragma once

// A device of the v4l2loopback module for the scripted kernel, answering as the module's own
// source does, behind the V4L2 core's own handling of S_FMT (which clears the colour fields of a
// format that does not carry V4L2_PIX_FMT_PRIV_MAGIC in `priv`). Three module versions are
// modelled, because they differ on every point that matters to a writer:
//  - 0.12.7 (Debian 12) marks an opener as the writer only on STREAMON of the output queue; a
//    write() alone attaches no writer, so closing such an opener leaves the node offering
//    neither side. STREAMON marks the opener before it allocates buffers, so a STREAMON that
//    fails still makes its close give the output side back. STREAMOFF does nothing, the
//    colour space is forced to sRGB, and the input never reports a missing signal.
//  - 0.13.2 counts writers in ready_for_capture: STREAMON adds one (with no check for another
//    writer), only STREAMOFF takes it back, and a close leaves it unless the last opener goes.
//    Its first write() makes the opener a writer by STREAMON; another opener's write() without
//    STREAMON is EINVAL. S_FMT of another size is EBUSY while ready_for_capture > 0. A writer
//    that said STREAMOFF keeps the output side until it closes; the input reports no signal
//    while no writer counts, and the capture format is refused only while neither side is ready.
//  - 0.14 hands out tokens: S_FMT or REQBUFS take the output format token (EBUSY while another
//    opener holds it), STREAMON needs buffers claimed by REQBUFS first (EINVAL otherwise), and
//    write() claims buffers and the stream itself unless the opener chose REQBUFS already. The
//    input and the capture format are there only where the capture side is (exclusive_caps:
//    while a writer streams); the input reports no signal while the output stream is free.
// Common to all: with exclusive_caps=1 the node offers output only while no writer is attached
// and capture once one is; a frame's length (bytesused) is the count handed to write(), cut to
// the page-aligned buffer. The module's nodes in one kernel are its devices in the order they
// were added: each publishes the module's parameters exclusive_caps and video_nr in sysfs (one
// entry per device, eight in all) and, on 0.13 and later, its version, and numbers itself in its
// bus_info as its version does (0.12.7 by the order of loading, later ones by video_nr or else
// the lowest number free). Each node's sysfs folder holds the V4L2 core's "name" (the card label)
// and the module's own "max_openers"; an open beyond max_openers is refused with EBUSY.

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
    enum class Module { V0_12_7, V0_13_2, V0_14 };
    friend void PrintTo(Module module, std::ostream *os) { *os << name(module); }
    static const char *name(Module module)
    {
        return module == Module::V0_12_7 ? "V0_12_7" : module == Module::V0_13_2 ? "V0_13_2" : "V0_14";
    }

    FakeLoopbackNode(std::string path, std::string card, Module module = Module::V0_12_7, bool exclusiveCaps = true);

    int ioctl(unsigned long request, void *arg) override;
    long write(const void *data, std::size_t size) override;

    // Other programs are told apart by a small number; 0 unless a test needs more than one.
    // Another program opens the node and holds it open doing nothing more (a video-call
    // program's settings page), until otherProgramCloses().
    void otherProgramOpens(int program = 0);
    // Another program opens the node (unless it has) and sets the output format, YUYV of the size
    // given, and nothing more yet (a pipeline negotiating before it starts).
    void otherProgramSetsFormat(std::uint32_t width = 640, std::uint32_t height = 480, int program = 0);
    // Another program opens the node, sets YUYV of the size given and writes one frame: after
    // STREAMON (on 0.14 after REQBUFS and STREAMON, queueing the frame) or by write() alone. It
    // stays open until otherProgramCloses().
    void otherProgramWrites(bool streamOn, std::uint32_t width = 640, std::uint32_t height = 480, int program = 0);
    // A writer says STREAMOFF of the output queue and keeps the node open (a pipeline paused).
    void otherProgramPauses(int program = 0);
    // Another program opens the node (unless it has) and streams from its capture side: STREAMON
    // of the capture queue (on 0.14 after REQBUFS of it). The driver's answer.
    int otherProgramReads(int program = 1);
    void otherProgramCloses(int program = 0);
    // Another program wrote without STREAMON and closed (0.12.7 then offers neither side). Where
    // not `reclaimable`, every later STREAMON is refused before the module sees it, so nothing
    // short of reloading the module mends the node.
    void leftWithoutAWriter(bool reclaimable = true);
    // Another program writes it with STREAMON, on a module loaded with exclusive_caps as given.
    void takeByOtherWriter(bool exclusiveCaps);

    // What an opener's QUERYCAP reports as the node's capabilities now.
    std::uint32_t currentCaps() const;
    // What a reader's G_FMT on the capture queue gives; nothing while it is refused.
    std::optional<v4l2_pix_format> readerFormat() const;
    // The format the node holds, whoever may read it, and the bytes of its buffers (0: none).
    const v4l2_pix_format &heldFormat() const { return m_pixFormat; }
    std::size_t bufferBytes() const { return m_imageSize; }
    // The module was loaded with video_nr asking this number for the node (0.13 and later then
    // number it so in bus_info).
    void loadedWithVideoNr(int nr);

    // What reached the driver from our side (the other program's calls are not listed).
    std::vector<v4l2_format> formatCalls;   // every S_FMT, as the core hands it to the driver
    std::vector<v4l2_streamparm> rateCalls; // every S_PARM, as it came in
    std::vector<std::uint32_t> streamOnCalls;
    std::vector<std::uint32_t> streamOffCalls;
    // Each written frame as readers get it: bytesused bytes.
    std::vector<std::vector<std::uint8_t>> frames;

    // The module's max_openers for this device (its sysfs attribute written by root): refused,
    // as attr_store_maxopeners refuses it, below the number of openers now; false then.
    bool setMaxOpeners(int limit);
    // The node's file permissions do not let the user open it (root:video 0660, the user not in
    // the group and without the seat's ACL): the VFS refuses with EACCES before the module's open.
    void deniedToUser() { openError = -EACCES; }

protected:
    int opened() override;
    void closed() override;
    void attached(FakeKernel &kernel) override;

private:
    // Another program opens the node where it has not yet, and sets the output format; false when
    // the open is refused.
    bool opensAndSetsOutputFormat(std::uint32_t width, std::uint32_t height, int program);
    // 0.12.7 and 0.13.2: what an opener became.
    enum class Role { Unnegotiated, Reader, Writer };
    // 0.14: how an opener moves frames.
    enum class Io { None, Mmap, File };
    struct Opener {
        Role role = Role::Unnegotiated;
        std::uint32_t formatToken = 0;
        std::uint32_t streamToken = 0;
        std::uint32_t bufferCount = 0;
        Io io = Io::None;
    };
    static int otherProgram(int program) { return -7 - program; }
    bool ours() const { return caller() >= 0; }
    // Writes the module's parameters and every node's bus_info, as loading the module made them.
    void publish();

    Opener &opener() { return m_openers[caller()]; }
    bool old() const { return m_module != Module::V0_14; }

    int setFormat(v4l2_format *f);
    int setFormat0127(v4l2_format *f);
    int setFormat0132(v4l2_format *f);
    int setFormat014(v4l2_format *f);
    int getFormat(v4l2_format *f);
    int setRate(v4l2_streamparm *p);
    int enumInput(v4l2_input *input);
    int streamOn(std::uint32_t type);
    int streamOff(std::uint32_t type);
    int requestBuffers(std::uint32_t type, std::uint32_t count);
    int startFileIo();
    int allocateBuffers(std::uint32_t sizeimage);
    int readyForCapture();
    void freeBuffers();
    void frameWritten(const void *data, std::size_t count);

    // 0.14's token bookkeeping
    bool hasNoOwners() const;
    bool hasOtherOwners(const Opener &o) const;
    int checkBufferCapability(const Opener &o, std::uint32_t type) const;

    Module m_module;
    bool m_announceAllCaps;
    int m_maxOpeners = 10; // the module's default
    FakeKernel *m_kernel = nullptr;
    int m_loadIndex = 0;
    int m_videoNr = -1;
    bool m_keepFormat = false;
    v4l2_pix_format m_pixFormat{};
    std::size_t m_bufferSize = 0;
    std::size_t m_imageSize = 0; // 0: no buffers allocated
    int m_openCount = 0;
    std::map<int, Opener> m_openers;
    // 0.12.7 and 0.13.2
    int m_readyForCapture = 0;
    bool m_readyForOutput = true;
    int m_activeReaders = 0;
    // 0.14
    std::uint32_t m_formatTokens;
    std::uint32_t m_streamTokens;
    std::uint32_t m_usedBufferCount = 0;
};

} // namespace test
