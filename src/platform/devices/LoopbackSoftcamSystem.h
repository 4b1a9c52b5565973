#pragma once

#include "platform/SoftcamSystem.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

// The virtual camera on Linux: an output node of the v4l2loopback kernel module, which the module
// turns into a capture device that browsers and conferencing programs open like a webcam. The
// pictures go out as YUYV with the BT.601 video-range equations, the format and colour space that
// nearly every webcam offers uncompressed, so every program that reads webcams reads it. All
// kernel calls go through platform::kernel().
class LoopbackSoftcamSystem : public SoftcamSystem {
public:
    // The name the module is loaded with, which other programs list.
    static QString cardLabel() { return QStringLiteral("Kestrova Virtual Camera"); }
    // What v4l2loopback answers as its driver name.
    static const char *driverName() { return "v4l2 loopback"; }

    // Finds a loopback output node, the one named cardLabel() first, and sets its output format
    // and rate. Null, with a warning that says why, when there is none or each is written by
    // another program.
    Camera scCreateCamera(int width, int height, float fps) override;
    // Converts the 24-bit BGR picture and writes it as one frame. A refused write is reported
    // once; after a node has gone, later pictures are dropped until the camera is deleted.
    void scSendFrame(Camera camera, const void *pixels) override;
    void scDeleteCamera(Camera camera) override;
    QString scTakeSendFailure(Camera camera) override;
    DeviceState virtualCameraState(const QString &name) override;
    // Gives the output side back to the nodes a writer left offering neither side (0.12.7's
    // writer that never said STREAMON), as any opener may.
    bool reclaimVirtualCamera(const QString &name) override;

    // The card names of the loopback nodes, in the order of their device numbers.
    bool videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit) override;

    Registration registration() const override { return Registration::LoopbackModule; }
    // As modprobe finds it: loaded (/sys/module), or installed for the running kernel (listed by
    // depmod in modules.dep or modules.builtin, or its file in the kernel's module tree); Unknown
    // only when the running kernel's release cannot be read.
    ModuleState loopbackModuleState() override;
    // Through QProcess.
    Run runProgram(const QString &program, const QStringList &arguments, int timeoutMs) override;

    // One loopback node as the module shows it.
    struct Node {
        std::string path;
        QString card;
        bool output = false;  // offers video output: no writer is attached
        bool capture = false; // offers video capture: a writer has set the format
        bool written = false; // the driver shows another program's writer attached, streaming or paused
        bool paused = false;  // that writer sends nothing now: it said STREAMOFF, or has only set its format
        bool exclusive = false; // loaded with exclusive_caps, as the module's parameters tell
    };
    // A video node that could not be opened to ask, as sysfs tells it without an open.
    struct Unopened {
        std::string path;
        QString label;         // the device's name, which a loopback node takes from its card label
        bool loopback = false; // it carries the module's max_openers
        int maxOpeners = 0;
        int error = 0; // -errno of the open
    };
    // Why an open was refused: the node's permissions, or the module's limit of openers reached.
    enum class Refusal { NoPermission, Busy, Other };
    static Refusal openRefusal(const Unopened &node);
    // `unopened` receives the video nodes that could not be opened to ask.
    static std::vector<Node> loopbackNodes(std::vector<Unopened> *unopened = nullptr);

private:
    struct Stream {
        int fd = -1;
        std::string path;
        int width = 0;
        int height = 0;
        int bytesPerLine = 0;
        std::vector<std::uint8_t> frame;
        bool gone = false;
        bool failureReported = false;
        QString failure; // the first refused write's reason until it is taken
    };
    // The node's descriptor with its format and rate set and its output streaming, or -1.
    static int openStream(const Node &node, int width, int height, float fps, Stream &stream);
    // Opens and closes `node` as a writer that never started, and reads it again; true when it
    // offers output now.
    static bool reclaimOutput(Node &node);

    std::mutex m_mutex;
    std::set<Stream *> m_streams;
};

} // namespace platform
