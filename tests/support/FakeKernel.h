#pragma once

// A scripted kernel for the Linux device layer: device nodes answering V4L2 and uvcvideo ioctls
// the way the drivers' own sources answer them, in-memory sysfs/procfs files, and ALSA sound cards
// with capture mixer elements. Tests build the machine they need, hand the kernel to the code under
// test, then unplug nodes, inject errors and read the log of calls.
//
// Paths under /dev, /sys, /proc and /lib/modules exist only as scripted; every other path (a
// temporary folder holding a sysfs tree, say) is read from the real file system.
//
// Extending: a node is any FakeKernel::Node subclass (override ioctl()/write()), added with
// addNode(); a VideoNode answers the camera ioctls and can be subclassed for other kinds of
// video node (an output node, for instance), calling VideoNode::ioctl for what it does not
// handle itself. Single answers can also be scripted on any node with onIoctl/onWrite or failNext.

#include "platform/devices/KernelAccess.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test {

class FakeKernel : public platform::KernelAccess {
public:
    // One device node under /dev.
    class Node {
    public:
        explicit Node(std::string path);
        virtual ~Node() = default;
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;

        const std::string &path() const { return m_path; }

        // What the node's driver answers on an open descriptor. Called with the kernel's lock held.
        virtual int ioctl(unsigned long request, void *arg);
        virtual long write(const void *data, std::size_t size);

        // -errno that open() gives (-EACCES for a node without permission, -EBUSY for one held
        // elsewhere); 0 opens.
        int openError = 0;
        // Consulted before the node's own answer; return nothing to let the node answer.
        std::function<std::optional<int>(unsigned long request, void *arg)> onIoctl;
        std::function<std::optional<long>(const void *data, std::size_t size)> onWrite;
        // The next `times` calls of `request` fail with -errno (`error` is a positive errno).
        void failNext(unsigned long request, int error, int times = 1);

    protected:
        // A descriptor opens (-errno refuses it) or closes, for nodes whose driver keeps state per
        // opener; caller() is the descriptor of the call in progress.
        virtual int opened() { return 0; }
        virtual void closed() {}
        // The node has been added to `kernel` (a module's node publishes its parameters, say).
        virtual void attached(FakeKernel &kernel) { (void)kernel; }
        int caller() const { return m_caller; }
        int m_caller = -1;

    private:
        friend class FakeKernel;
        std::string m_path;
        std::map<unsigned long, std::vector<int>> m_failures;
    };

    // A V4L2 control of a video node.
    struct Control {
        std::uint32_t id = 0;
        std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
        std::string name;
        std::int32_t minimum = 0;
        std::int32_t maximum = 0;
        std::int32_t step = 1;
        std::int32_t defaultValue = 0;
        std::int32_t value = 0;
        std::uint32_t flags = 0; // V4L2_CTRL_FLAG_READ_ONLY, _DISABLED, ...
        // Menu controls: the indices between minimum and maximum the driver offers.
        std::vector<std::int32_t> menuIndices;
        // A control held by an automatic partner: inactive, and refused with EACCES on set,
        // unless the partner's value is exactly `manualValue` (uvcvideo's master_manual).
        std::uint32_t partner = 0;
        std::int32_t manualValue = 0;

        // The value starts at the default.
        static Control integer(std::uint32_t id, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                               std::int32_t defaultValue);
        static Control boolean(std::uint32_t id, std::int32_t defaultValue);
        static Control menu(std::uint32_t id, std::int32_t minimum, std::int32_t maximum, std::int32_t defaultValue,
                            std::vector<std::int32_t> indices = {});
        Control &heldBy(std::uint32_t automaticPartner, std::int32_t partnerManualValue);
        Control &withFlags(std::uint32_t extraFlags);
    };

    // An extension-unit control, addressed by unit id and selector.
    struct XuControl {
        std::uint8_t unit = 0;
        std::uint8_t selector = 0;
        std::vector<std::uint8_t> current;
        std::vector<std::uint8_t> minimum, maximum, resolution, defaultValue; // empty = same length of zeros
        std::uint8_t info = 0x03; // GET and SET supported
        // Positive errno every query gives (EIO for a timed-out request, say).
        int error = 0;
        // The device stalls every request and then reports this bRequestErrorCode (4 out of
        // range, 8 invalid value, ...); the driver turns it into an errno.
        std::uint8_t requestError = 0;
    };

    // One UVCIOC_CTRL_QUERY as it reached the driver, with the bytes it carried in.
    struct XuQuery {
        std::uint8_t unit = 0;
        std::uint8_t selector = 0;
        std::uint8_t query = 0;
        std::uint16_t size = 0;
        std::vector<std::uint8_t> data; // the bytes of a SET_CUR; empty otherwise
    };

    // Pan and tilt absolute as the camera received them in one SET_CUR of their shared control.
    struct PanTilt {
        std::int32_t pan = 0;
        std::int32_t tilt = 0;
        friend bool operator==(const PanTilt &a, const PanTilt &b) { return a.pan == b.pan && a.tilt == b.tilt; }
    };

    class VideoNode : public Node {
    public:
        VideoNode(std::string path, std::string card, std::uint32_t deviceCaps);

        int ioctl(unsigned long request, void *arg) override;

        std::string driver = "uvcvideo";
        std::string card;
        std::string busInfo;
        // This node's own capabilities (QUERYCAP's device_caps). A uvcvideo node's
        // `capabilities` is the union over the camera's nodes, as the driver reports it.
        std::uint32_t deviceCaps = 0;
        std::map<std::uint32_t, Control> controls;
        std::vector<XuControl> xuControls;

        Control &addControl(Control control);
        XuControl &addXuControl(XuControl control);
        Control *control(std::uint32_t id);
        XuControl *xuControl(std::uint8_t unit, std::uint8_t selector);

        // Every control write that reached the driver, in order, one entry per control of an
        // S_CTRL or S_EXT_CTRLS (refused ones included).
        std::vector<v4l2_control> setLog;
        std::vector<XuQuery> xuLog;

        // With both pan and tilt absolute the node has the camera's one pan-tilt control: the
        // control values are the position the camera reports, every write of either axis is a
        // SET_CUR of both, logged here. A camera that reports its position while moving keeps
        // the old position until panTiltArrive(); others arrive at once.
        bool panTiltReportsWhileMoving = false;
        std::vector<PanTilt> panTiltSetCur;
        void panTiltArrive();
        // The camera turns by its own means (its remote, a preset of its own, auto-framing) and
        // gives up whatever move it was sent on.
        void panTiltMovesItself(PanTilt where);

    protected:
        bool inactive(const Control &c) const;
        bool hasPanTilt() const;
        PanTilt loadPanTilt();
        // uvcvideo's copy of the pan-tilt control's current value ("loaded"), and the position
        // the camera is on its way to.
        std::optional<PanTilt> m_panTiltLoaded;
        std::optional<PanTilt> m_panTiltHeading;
        int queryControl(v4l2_queryctrl *q);
        int queryMenu(v4l2_querymenu *q);
        int getControl(v4l2_control *c);
        int setControls(v4l2_ext_control *items, std::uint32_t count);
        int xuQuery(uvc_xu_control_query *q);
    };

    struct MixerElement {
        std::string name;
        long minimum = 0;
        long maximum = 0;
        long value = 0;
        int error = 0; // positive errno every call on it gives
    };

    FakeKernel();
    ~FakeKernel() override;

    // Machine building. Returned references stay valid for the kernel's life.
    VideoNode &addVideoNode(const std::string &path, const std::string &card, std::uint32_t deviceCaps);
    template <class N, class... Args>
    N &addNode(Args &&...args)
    {
        auto node = std::make_shared<N>(std::forward<Args>(args)...);
        N &ref = *node;
        addNode(std::move(node));
        return ref;
    }
    void addNode(std::shared_ptr<Node> node);
    Node *node(const std::string &path);
    // The node disappears: it leaves /dev, open() gives ENOENT, and every call on a descriptor
    // still open gives ENODEV, as after a USB unplug. Close still succeeds.
    void unplug(const std::string &path);

    void setFile(const std::string &path, const std::string &contents);
    void removeFile(const std::string &path);
    // A symbolic link at `path` to the absolute `target`.
    void addLink(const std::string &path, const std::string &target);

    void addSoundCard(SoundCard card, std::vector<MixerElement> elements = {});
    // The id ALSA gives a card of this name when its driver names none (usb-audio never does): the
    // name's last word, made unique among the cards present with "_1", "_2", ...
    std::string soundCardIdFor(const std::string &name) const;
    void removeSoundCard(int index);
    MixerElement *mixerElement(int card, const std::string &element);

    // Descriptors open now on a node, and every ioctl request made, with the node's path.
    int openDescriptors(const std::string &path) const;
    struct Call {
        std::string path;
        unsigned long request;
    };
    std::vector<Call> calls() const;
    void clearCalls();

    // KernelAccess
    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    long write(int fd, const void *data, std::size_t size) override;
    std::optional<std::string> readFile(const std::string &path) override;
    std::vector<std::string> listDirectory(const std::string &path) override;
    std::optional<std::string> canonicalPath(const std::string &path) override;
    std::vector<SoundCard> soundCards() override;
    std::vector<std::string> captureVolumeElements(int card) override;
    int captureVolumeRange(int card, const std::string &element, long *min, long *max) override;
    int captureVolume(int card, const std::string &element, long *value) override;
    int setCaptureVolume(int card, const std::string &element, long value) override;

private:
    struct Card {
        SoundCard card;
        std::vector<MixerElement> elements;
    };
    struct OpenFile {
        std::shared_ptr<Node> node;
    };
    static bool scripted(const std::string &path);
    std::string resolve(const std::string &path) const;
    int elementCall(int card, const std::string &element, MixerElement **out);

    mutable std::recursive_mutex m_mutex;
    std::map<std::string, std::shared_ptr<Node>> m_nodes;
    std::map<int, OpenFile> m_open;
    int m_nextFd = 100;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_links;
    std::vector<Card> m_cards;
    std::vector<Call> m_calls;
    std::unique_ptr<platform::KernelAccess> m_real;
};

} // namespace test
