// The virtual camera on a loopback output node of the scripted kernel: what the node is asked to
// do, the bytes of a written frame against a conversion worked out here, and the roads that find
// no node to write.

#include "platform/PlatformServices.h"
#include "platform/devices/LoopbackSoftcamSystem.h"
#include "support/FakeKernel.h"
#include "support/FakeLoopbackNode.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <optional>
#include <memory>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

using platform::LoopbackSoftcamSystem;
using test::FakeKernel;
using test::FakeLoopbackNode;

namespace {

constexpr std::uint32_t kCameraCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
const char *const kOurs = "Kestrova Virtual Camera";

class LoopbackFixture : public ::testing::Test {
protected:
    LoopbackFixture() : m_kernel(std::make_shared<FakeKernel>())
    {
        platform::Services s;
        s.kernel = m_kernel;
        m_services = std::make_unique<platform::ScopedServices>(s);
    }

    FakeKernel &kernel() { return *m_kernel; }
    FakeLoopbackNode &addLoopback(const std::string &path, const std::string &card,
                                  FakeLoopbackNode::Module module = FakeLoopbackNode::Module::V0_12_7,
                                  bool exclusiveCaps = true)
    {
        return m_kernel->addNode<FakeLoopbackNode>(path, card, module, exclusiveCaps);
    }

    std::shared_ptr<FakeKernel> m_kernel;
    std::unique_ptr<platform::ScopedServices> m_services;
    LoopbackSoftcamSystem m_system;
};

// ---- Creating -----------------------------------------------------------------------------------

TEST_F(LoopbackFixture, CreateSetsTheOutputFormatAndRateOnTheNodeWithOurName)
{
    kernel().addVideoNode("/dev/video0", "Kestrova Live Camera", kCameraCaps);
    FakeLoopbackNode &other = addLoopback("/dev/video2", "OBS Virtual Camera");
    FakeLoopbackNode &ours = addLoopback("/dev/video10", kOurs);

    test::MessageCapture log;
    SoftcamSystem::Camera camera = m_system.scCreateCamera(1280, 720, 30.0f);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(other.formatCalls.empty()) << "our node is preferred over an earlier one";

    ASSERT_EQ(ours.formatCalls.size(), 1u);
    const v4l2_format &f = ours.formatCalls[0];
    EXPECT_EQ(f.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(f.fmt.pix.width, 1280u);
    EXPECT_EQ(f.fmt.pix.height, 720u);
    EXPECT_EQ(f.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(f.fmt.pix.field, V4L2_FIELD_NONE);
    EXPECT_EQ(f.fmt.pix.bytesperline, 2560u);
    EXPECT_EQ(f.fmt.pix.colorspace, V4L2_COLORSPACE_SMPTE170M);
    EXPECT_EQ(f.fmt.pix.ycbcr_enc, V4L2_YCBCR_ENC_601);
    EXPECT_EQ(f.fmt.pix.quantization, V4L2_QUANTIZATION_LIM_RANGE) << "the core keeps it only with the magic in priv";

    ASSERT_EQ(ours.rateCalls.size(), 1u);
    EXPECT_EQ(ours.rateCalls[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(ours.rateCalls[0].parm.output.timeperframe.numerator, 1u);
    EXPECT_EQ(ours.rateCalls[0].parm.output.timeperframe.denominator, 30u);
    EXPECT_TRUE(log.contains(QStringLiteral("/dev/video10 (Kestrova Virtual Camera) YUYV 1280x720@30")));

    EXPECT_EQ(kernel().openDescriptors("/dev/video10"), 1) << "the node stays open while the camera lives";
    EXPECT_EQ(kernel().openDescriptors("/dev/video2"), 0);
    EXPECT_EQ(kernel().openDescriptors("/dev/video0"), 0);
    m_system.scDeleteCamera(camera);
    EXPECT_EQ(kernel().openDescriptors("/dev/video10"), 0);
}

TEST_F(LoopbackFixture, ListsTheLoopbackNodesOnlyByTheirCardNames)
{
    kernel().addVideoNode("/dev/video0", "Kestrova Live Camera", kCameraCaps);
    addLoopback("/dev/video11", kOurs);
    addLoopback("/dev/video9", "Dummy video device (0x0000)");
    QStringList names;
    EXPECT_TRUE(m_system.videoInputFriendlyNames([&](const QString &name) {
        names << name;
        return false;
    }));
    EXPECT_EQ(names, (QStringList{QStringLiteral("Dummy video device (0x0000)"), QString::fromUtf8(kOurs)}))
        << "in the order of the device numbers";
}

// ---- The written frame --------------------------------------------------------------------------

// The pair's mean colour through BT.601 in video range, in floating point.
std::vector<std::uint8_t> referenceYuyv(const std::vector<std::uint8_t> &bgr, int width, int height, int stride)
{
    std::vector<std::uint8_t> out(std::size_t(width) * 2 * std::size_t(height));
    auto clampByte = [](double v) { return std::uint8_t(std::lround(std::min(255.0, std::max(0.0, v)))); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            double yy[2], r = 0, g = 0, b = 0;
            for (int i = 0; i < 2; ++i) {
                const std::uint8_t *p = &bgr[std::size_t(y) * std::size_t(stride) + std::size_t(std::min(x + i, width - 1)) * 3];
                const double pb = p[0], pg = p[1], pr = p[2];
                yy[i] = 16.0 + 219.0 / 255.0 * (0.299 * pr + 0.587 * pg + 0.114 * pb);
                r += pr / 2;
                g += pg / 2;
                b += pb / 2;
            }
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            const double cb = 128.0 + 224.0 / 255.0 * (b - luma) / 1.772;
            const double cr = 128.0 + 224.0 / 255.0 * (r - luma) / 1.402;
            std::uint8_t *q = &out[std::size_t(y) * std::size_t(width) * 2 + std::size_t(x) * 2];
            q[0] = clampByte(yy[0]);
            q[1] = clampByte(cb);
            q[2] = clampByte(yy[1]);
            q[3] = clampByte(cr);
        }
    }
    return out;
}

struct FrameSize {
    int width;
    int height;
};

void PrintTo(const FrameSize &s, std::ostream *os) { *os << s.width << "x" << s.height; }

class WrittenFrameTest : public LoopbackFixture, public ::testing::WithParamInterface<FrameSize> {};

TEST_P(WrittenFrameTest, IsOneFrameMatchingTheReferenceConversion)
{
    const FrameSize size = GetParam();
    FakeLoopbackNode &node = addLoopback("/dev/video4", kOurs);
    SoftcamSystem::Camera camera = m_system.scCreateCamera(size.width, size.height, 25.0f);
    ASSERT_NE(camera, nullptr);

    // Rows padded to four bytes, as the output hands them over; the corners carry the extremes
    // and the padding holds bytes that must not be read as pixels.
    const int stride = (size.width * 3 + 3) & ~3;
    std::vector<std::uint8_t> bgr(std::size_t(stride) * std::size_t(size.height), 0xEE);
    std::mt19937 random(7);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width * 3; ++x)
            bgr[std::size_t(y) * std::size_t(stride) + std::size_t(x)] = std::uint8_t(random());
    for (int c = 0; c < 3; ++c) {
        bgr[std::size_t(c)] = 0;
        bgr[std::size_t(3 + c)] = 0;
        bgr[std::size_t(stride) + std::size_t(c)] = 255;
        bgr[std::size_t(stride) + std::size_t(3 + c)] = 255;
    }

    m_system.scSendFrame(camera, bgr.data());
    ASSERT_EQ(node.frames.size(), 1u);
    const std::vector<std::uint8_t> expected = referenceYuyv(bgr, size.width, size.height, stride);
    const std::vector<std::uint8_t> &written = node.frames[0];
    ASSERT_EQ(written.size(), expected.size());
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int d = std::abs(int(written[i]) - int(expected[i]));
        if (d > worst) {
            worst = d;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, 1) << "at byte " << worstAt << ": " << int(written[worstAt]) << " against " << int(expected[worstAt]);
    // Black and white land on the ends of video range.
    EXPECT_EQ(written[0], 16);
    EXPECT_EQ(written[1], 128);
    EXPECT_EQ(written[std::size_t(size.width) * 2], 235);
    m_system.scDeleteCamera(camera);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WrittenFrameTest, ::testing::Values(FrameSize{1280, 720}, FrameSize{322, 242}),
                         [](const ::testing::TestParamInfo<FrameSize> &info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// ---- No node to write ---------------------------------------------------------------------------

struct NoNodeCase {
    const char *name;
    std::function<void(FakeKernel &)> machine;
    const char *warning;
};

void PrintTo(const NoNodeCase &c, std::ostream *os) { *os << c.name; }

class NoNodeTest : public LoopbackFixture, public ::testing::WithParamInterface<NoNodeCase> {};

TEST_P(NoNodeTest, CreateFailsWithAWarningAndLeavesNothingOpen)
{
    GetParam().machine(kernel());
    test::MessageCapture log;
    EXPECT_EQ(m_system.scCreateCamera(1280, 720, 30.0f), nullptr);
    EXPECT_TRUE(log.contains(QString::fromUtf8(GetParam().warning))) << log.texts().join(QLatin1Char('\n')).toStdString();
    for (const char *path : {"/dev/video0", "/dev/video1", "/dev/video2"})
        EXPECT_EQ(kernel().openDescriptors(path), 0) << path;
    if (GetParam().warning != std::string("回环设备 /dev/video1 (Kestrova Virtual Camera) 正被其它程序写入")) {
        EXPECT_FALSE(log.contains(QStringLiteral("正被其它程序写入"))) << "only what the driver reports";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, NoNodeTest,
    ::testing::Values(
        NoNodeCase{"ModuleNotLoaded",
                   [](FakeKernel &k) {
                       k.addVideoNode("/dev/video0", "Kestrova Live Camera", kCameraCaps);
                   },
                   "没有 v4l2loopback 回环设备 (模块未加载)"},
        NoNodeCase{"WrittenElsewhereExclusiveCaps",
                   [](FakeKernel &k) {
                       k.addNode<FakeLoopbackNode>("/dev/video1", kOurs).takeByOtherWriter(true);
                   },
                   "回环设备 /dev/video1 (Kestrova Virtual Camera) 正被其它程序写入"},
        // Without exclusive caps 0.12.7 offers both sides whatever happens; the capture format
        // a writer fixed is what shows it.
        NoNodeCase{"WrittenElsewhereSharedCaps",
                   [](FakeKernel &k) {
                       k.addNode<FakeLoopbackNode>("/dev/video1", kOurs).takeByOtherWriter(false);
                   },
                   "回环设备 /dev/video1 (Kestrova Virtual Camera) 正被其它程序写入"},
        // A writer 0.12.7 never took for one (it wrote without STREAMON) has closed, and the
        // node cannot be mended by a writer of our own.
        NoNodeCase{"LeftWithoutAWriterForGood",
                   [](FakeKernel &k) { k.addNode<FakeLoopbackNode>("/dev/video1", kOurs).leftWithoutAWriter(false); },
                   "回环设备 /dev/video1 (Kestrova Virtual Camera) 既不提供输出也不提供采集"},
        NoNodeCase{"NodeRefusesTheOpen",
                   [](FakeKernel &k) {
                       k.addNode<FakeLoopbackNode>("/dev/video2", kOurs).openError = -EACCES;
                   },
                   "无法打开 /dev/video2 ("}),
    [](const ::testing::TestParamInfo<NoNodeCase> &info) { return std::string(info.param.name); });

// ---- Stopping and starting again on both module versions ---------------------------------------

struct ModuleCase {
    const char *name;
    FakeLoopbackNode::Module module;
    bool exclusiveCaps;
};

void PrintTo(const ModuleCase &c, std::ostream *os) { *os << c.name; }

const auto kModules = ::testing::Values(ModuleCase{"V0_12_7_Exclusive", FakeLoopbackNode::Module::V0_12_7, true},
                                        ModuleCase{"V0_12_7_Shared", FakeLoopbackNode::Module::V0_12_7, false},
                                        ModuleCase{"V0_13_2_Exclusive", FakeLoopbackNode::Module::V0_13_2, true},
                                        ModuleCase{"V0_13_2_Shared", FakeLoopbackNode::Module::V0_13_2, false},
                                        ModuleCase{"V0_14_Exclusive", FakeLoopbackNode::Module::V0_14, true},
                                        ModuleCase{"V0_14_Shared", FakeLoopbackNode::Module::V0_14, false});

class ModuleTest : public LoopbackFixture, public ::testing::WithParamInterface<ModuleCase> {
protected:
    FakeLoopbackNode &ours()
    {
        return addLoopback("/dev/video6", kOurs, GetParam().module, GetParam().exclusiveCaps);
    }
};

TEST_P(ModuleTest, EveryStartAfterAStopWritesFramesAndTheNodeOffersOutputAgain)
{
    FakeLoopbackNode &node = ours();
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 360, 0x40);
    for (int round = 1; round <= 3; ++round) {
        test::MessageCapture log;
        SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 360, 30.0f);
        ASSERT_NE(camera, nullptr) << "start " << round << ": " << log.texts().join(QLatin1Char('\n')).toStdString();
        m_system.scSendFrame(camera, picture.data());
        m_system.scSendFrame(camera, picture.data());
        EXPECT_EQ(node.frames.size(), std::size_t(2 * round)) << "start " << round;
        EXPECT_TRUE(m_system.scTakeSendFailure(camera).isEmpty());
        m_system.scDeleteCamera(camera);
        EXPECT_TRUE(node.currentCaps() & V4L2_CAP_VIDEO_OUTPUT) << "after stop " << round;
        EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::Writable);
    }
}

// Readers' G_FMT gives the exact size while S_FMT answers the module's page-aligned buffer; a
// frame is as long as the count written.
TEST_P(ModuleTest, AFrameIsExactlyThePictureAtSizesThatAreNoPageMultiple)
{
    FakeLoopbackNode &node = ours();
    for (const FrameSize size : {FrameSize{1920, 1080}, FrameSize{640, 360}, FrameSize{960, 540}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        SoftcamSystem::Camera camera = m_system.scCreateCamera(size.width, size.height, 30.0f);
        ASSERT_NE(camera, nullptr);
        ASSERT_FALSE(node.formatCalls.empty());
        const std::size_t exact = std::size_t(size.width) * 2 * std::size_t(size.height);
        const std::vector<std::uint8_t> picture(std::size_t((size.width * 3 + 3) & ~3) * std::size_t(size.height), 0x20);
        m_system.scSendFrame(camera, picture.data());
        ASSERT_FALSE(node.frames.empty());
        EXPECT_EQ(node.frames.back().size(), exact);
        ASSERT_TRUE(node.readerFormat().has_value());
        EXPECT_EQ(node.readerFormat()->sizeimage, exact);
        m_system.scDeleteCamera(camera);
    }
}

// What reaches a reader of the node is the colour description the driver kept: the core keeps
// the encoding and the range only when `priv` carries the magic, and 0.12.7 makes the colour
// space sRGB (whose defaults for YUYV are BT.601 limited as well).
TEST_P(ModuleTest, ReadersGetBt601LimitedRange)
{
    FakeLoopbackNode &node = ours();
    SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 360, 30.0f);
    ASSERT_NE(camera, nullptr);
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 360, 0x40);
    m_system.scSendFrame(camera, picture.data());
    const std::optional<v4l2_pix_format> format = node.readerFormat();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->colorspace,
              GetParam().module == FakeLoopbackNode::Module::V0_12_7 ? V4L2_COLORSPACE_SRGB : V4L2_COLORSPACE_SMPTE170M);
    EXPECT_EQ(format->ycbcr_enc, V4L2_YCBCR_ENC_601);
    EXPECT_EQ(format->quantization, V4L2_QUANTIZATION_LIM_RANGE);
    m_system.scDeleteCamera(camera);
}

// A module without exclusive caps lets a second writer in: 0.12.7 and 0.13.2 refuse neither our
// S_FMT of the same size nor our STREAMON, 0.14 hands the frames of both to readers. The start
// keeps off a node another program writes, by write() alone or after STREAMON.
TEST_P(ModuleTest, ANodeAnotherProgramWritesIsNotJoined)
{
    for (const bool streamOn : {false, true}) {
        SCOPED_TRACE(streamOn ? "writer with STREAMON" : "writer by write() alone");
        FakeLoopbackNode &node = addLoopback(streamOn ? "/dev/video7" : "/dev/video8", kOurs, GetParam().module,
                                             GetParam().exclusiveCaps);
        node.otherProgramWrites(streamOn, 640, 480);
        test::MessageCapture log;
        SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
        EXPECT_EQ(camera, nullptr);
        m_system.scDeleteCamera(camera);
        EXPECT_EQ(log.count(QStringLiteral("回环设备 %1 (Kestrova Virtual Camera) 正被其它程序写入").arg(QString::fromStdString(node.path()))), 1)
            << log.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(node.streamOnCalls.empty());
        EXPECT_TRUE(node.frames.empty());
        EXPECT_EQ(kernel().openDescriptors(node.path()), 0);
        EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::WrittenElsewhere);
        node.otherProgramCloses();
        kernel().unplug(node.path());
    }
}

// The writer's stop says STREAMOFF before it closes: 0.13.2 counts a writer until then, and
// while another program holds the node open a start at another size would be refused.
TEST_P(ModuleTest, AStopLeavesNothingCountedForTheNextStartAtAnotherSize)
{
    FakeLoopbackNode &node = ours();
    node.otherProgramOpens();
    const std::vector<std::uint8_t> picture(std::size_t(1280 * 3) * 720, 0x40);
    SoftcamSystem::Camera camera = m_system.scCreateCamera(1280, 720, 30.0f);
    ASSERT_NE(camera, nullptr);
    m_system.scSendFrame(camera, picture.data());
    m_system.scDeleteCamera(camera);
    EXPECT_EQ(node.streamOffCalls, std::vector<std::uint32_t>{V4L2_BUF_TYPE_VIDEO_OUTPUT});

    // 0.12.7 keeps the format a writer fixed for as long as anyone has the node open, and hands
    // it back to a start at another size. Without exclusive_caps it shows nothing that tells our
    // stop from a writer still there.
    const bool keepsTheFormat = GetParam().module == FakeLoopbackNode::Module::V0_12_7;
    const SoftcamSystem::DeviceState state = m_system.virtualCameraState(QString::fromUtf8(kOurs));
    EXPECT_EQ(state, keepsTheFormat && !GetParam().exclusiveCaps ? SoftcamSystem::DeviceState::WrittenElsewhere
                                                                 : SoftcamSystem::DeviceState::Writable);
    test::MessageCapture log;
    camera = m_system.scCreateCamera(640, 360, 30.0f);
    EXPECT_EQ(camera != nullptr, !keepsTheFormat);
    if (keepsTheFormat && GetParam().exclusiveCaps) {
        EXPECT_TRUE(log.contains(QStringLiteral("回环设备 /dev/video6 的格式已固定为 1280x720 (仍有程序打开它), 不接受 640x360")))
            << log.texts().join(QLatin1Char('\n')).toStdString();
    }
    if (camera) {
        m_system.scSendFrame(camera, picture.data());
        ASSERT_FALSE(node.frames.empty());
        EXPECT_EQ(node.frames.back().size(), std::size_t(640 * 2 * 360));
    }
    m_system.scDeleteCamera(camera);
    node.otherProgramCloses();
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::Writable);
}

bool is(const ModuleCase &c, FakeLoopbackNode::Module module, bool exclusiveCaps)
{
    return c.module == module && c.exclusiveCaps == exclusiveCaps;
}

// A video call keeps reading the node, or only holds it open, while the virtual camera is
// switched off and on again, or Marovel runs again. The driver takes the restart at the same
// size everywhere; only 0.12.7 without exclusive_caps shows nothing that tells our stop from a
// writer still there, and a writer still there is never joined.
TEST_P(ModuleTest, StartsAgainAtTheSameSizeWhileAReaderStays)
{
    const bool refused = is(GetParam(), FakeLoopbackNode::Module::V0_12_7, false);
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "the reader streams" : "the reader holds the node open");
        FakeLoopbackNode &node = addLoopback(streams ? "/dev/video7" : "/dev/video8", kOurs, GetParam().module,
                                             GetParam().exclusiveCaps);
        node.otherProgramOpens(1);
        SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
        ASSERT_NE(camera, nullptr);
        m_system.scSendFrame(camera, picture.data());
        if (streams) {
            ASSERT_EQ(node.otherProgramReads(1), 0);
        }
        m_system.scDeleteCamera(camera);

        for (const bool newRun : {false, true}) {
            SCOPED_TRACE(newRun ? "a new run of Marovel" : "switched off and on");
            LoopbackSoftcamSystem again;
            LoopbackSoftcamSystem &system = newRun ? again : m_system;
            EXPECT_EQ(system.virtualCameraState(QString::fromUtf8(kOurs)),
                      refused ? SoftcamSystem::DeviceState::WrittenElsewhere : SoftcamSystem::DeviceState::Writable);
            const std::size_t before = node.frames.size();
            test::MessageCapture log;
            camera = system.scCreateCamera(640, 480, 30.0f);
            EXPECT_EQ(camera != nullptr, !refused) << log.texts().join(QLatin1Char('\n')).toStdString();
            if (camera) {
                system.scSendFrame(camera, picture.data());
                EXPECT_EQ(node.frames.size(), before + 1);
                EXPECT_TRUE(system.scTakeSendFailure(camera).isEmpty());
            } else {
                EXPECT_TRUE(log.contains(QStringLiteral("正被其它程序写入 (模块未以 exclusive_caps=1 加载")));
                EXPECT_TRUE(node.streamOnCalls.size() == 1u) << "nothing asked of the driver";
            }
            system.scDeleteCamera(camera);
        }
        EXPECT_EQ(node.heldFormat().width, 640u);
        EXPECT_EQ(node.heldFormat().height, 480u);
        EXPECT_EQ(kernel().openDescriptors(node.path()), 0);
        node.otherProgramCloses(1);
        kernel().unplug(node.path());
    }
}

// ffmpeg's v4l2 output writes without STREAMOFF ever; it closes while the call goes on reading.
// 0.13 then keeps the writer counted (only STREAMOFF takes it back) and the format fixed, but
// gives the output side back: the same size is taken, another one handed the fixed format. 0.12.7
// never took such a writer for one, and shows it as writing until the reader closes too.
TEST_P(ModuleTest, AWriterThatLeftWithoutStreamOffWhileAReaderStaysIsNoWriter)
{
    FakeLoopbackNode &node = ours();
    node.otherProgramWrites(false, 640, 480, 0);
    ASSERT_EQ(node.otherProgramReads(1), 0);
    node.otherProgramCloses(0);

    const bool starts = GetParam().module == FakeLoopbackNode::Module::V0_14
                        || is(GetParam(), FakeLoopbackNode::Module::V0_13_2, true);
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)),
              starts ? SoftcamSystem::DeviceState::Writable : SoftcamSystem::DeviceState::WrittenElsewhere);
    test::MessageCapture log;
    SoftcamSystem::Camera camera = m_system.scCreateCamera(1280, 720, 30.0f);
    EXPECT_EQ(camera, nullptr) << "another size while the reader stays";
    if (starts) {
        EXPECT_TRUE(log.contains(QStringLiteral("回环设备 /dev/video6 的格式已固定为 640x480 (仍有程序打开它), 不接受 1280x720")))
            << log.texts().join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_TRUE(log.contains(QStringLiteral("回环设备 /dev/video6 (Kestrova Virtual Camera) 正被其它程序写入")));
    }
    EXPECT_FALSE(log.contains(QStringLiteral("格式已固定")) && log.contains(QStringLiteral("正被其它程序写入")));

    camera = m_system.scCreateCamera(640, 480, 30.0f);
    EXPECT_EQ(camera != nullptr, starts);
    if (camera) {
        const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
        m_system.scSendFrame(camera, picture.data());
        EXPECT_EQ(node.frames.size(), 1u);
    }
    m_system.scDeleteCamera(camera);
    EXPECT_EQ(node.heldFormat().width, 640u);
    node.otherProgramCloses(1);
    EXPECT_NE(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::WrittenElsewhere)
        << "once everyone has gone";
}

// Another program starts writing after our stop while a call reads on: 0.12.7 with exclusive
// caps keeps capture offered and now takes the output side from us as well; the start keeps off
// until that writer has gone, and then starts as after our own stop.
TEST_P(ModuleTest, AWriterThatCameAfterOurStopIsNotJoinedUntilItLeaves)
{
    FakeLoopbackNode &node = ours();
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
    SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
    ASSERT_NE(camera, nullptr);
    m_system.scSendFrame(camera, picture.data());
    ASSERT_EQ(node.otherProgramReads(1), 0);
    m_system.scDeleteCamera(camera);

    node.otherProgramWrites(true, 640, 480, 0);
    test::MessageCapture log;
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::WrittenElsewhere);
    camera = m_system.scCreateCamera(640, 480, 30.0f);
    EXPECT_EQ(camera, nullptr);
    m_system.scDeleteCamera(camera);
    EXPECT_EQ(node.streamOnCalls.size(), 1u) << "only our first start's";
    EXPECT_EQ(node.frames.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("回环设备 /dev/video6 (Kestrova Virtual Camera) 正被其它程序写入")));

    // It closes without STREAMOFF. Without exclusive_caps 0.12.7 and 0.13 go on showing it as
    // they showed it writing, until the reader closes too.
    node.otherProgramCloses(0);
    const bool refused = !GetParam().exclusiveCaps && GetParam().module != FakeLoopbackNode::Module::V0_14;
    camera = m_system.scCreateCamera(640, 480, 30.0f);
    EXPECT_EQ(camera != nullptr, !refused);
    m_system.scDeleteCamera(camera);
    node.otherProgramCloses(1);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleTest, kModules,
                         [](const ::testing::TestParamInfo<ModuleCase> &info) { return std::string(info.param.name); });

// A refused write is given once, with the driver's own answer and no guess at who is to blame.
TEST_F(LoopbackFixture, ARefusedWriteIsGivenOnceAndNotTakenForAnotherWriter)
{
    FakeLoopbackNode &node = addLoopback("/dev/video1", kOurs, FakeLoopbackNode::Module::V0_13_2, true);
    SoftcamSystem::Camera camera = m_system.scCreateCamera(320, 240, 30.0f);
    ASSERT_NE(camera, nullptr);
    node.onWrite = [](const void *, std::size_t) -> std::optional<long> { return -EINVAL; };
    const std::vector<std::uint8_t> picture(std::size_t(320 * 3) * 240, 0x80);
    test::MessageCapture log;
    m_system.scSendFrame(camera, picture.data());
    const QString failure = m_system.scTakeSendFailure(camera);
    EXPECT_EQ(failure, QStringLiteral("写入回环设备 /dev/video1 失败: ") + QString::fromLocal8Bit(std::strerror(EINVAL)));
    for (int i = 0; i < 4; ++i)
        m_system.scSendFrame(camera, picture.data());
    EXPECT_TRUE(m_system.scTakeSendFailure(camera).isEmpty()) << "given once";
    EXPECT_EQ(log.count(QStringLiteral("写入回环设备 /dev/video1 失败")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("正被其它程序写入")));
    m_system.scDeleteCamera(camera);
    EXPECT_TRUE(m_system.scTakeSendFailure(camera).isEmpty()) << "a deleted camera is not ours";
}

using State = SoftcamSystem::DeviceState;

struct StateCase {
    const char *name;
    std::function<void(FakeLoopbackNode &)> history;
    // By module version: 0.12.7, 0.13.2, 0.14.
    State state[3];
    bool starts[3];
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class DeviceStateTest : public LoopbackFixture,
                        public ::testing::WithParamInterface<std::tuple<FakeLoopbackNode::Module, StateCase>> {};

// What the repair reports must match whether a start succeeds; only a node that a start can mend
// without an administrator is reported as needing a reload and then written.
TEST_P(DeviceStateTest, MatchesWhetherAStartSucceeds)
{
    const FakeLoopbackNode::Module module = std::get<0>(GetParam());
    const StateCase &c = std::get<1>(GetParam());
    const int v = int(module);
    FakeLoopbackNode &node = addLoopback("/dev/video3", kOurs, module);
    c.history(node);
    const State state = m_system.virtualCameraState(QString::fromUtf8(kOurs));
    EXPECT_EQ(state, c.state[v]);
    EXPECT_EQ(c.starts[v], state == State::Writable || state == State::NeedsReload) << "the table itself";
    test::MessageCapture log;
    const std::size_t framesBefore = node.frames.size();
    SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
    EXPECT_EQ(camera != nullptr, c.starts[v]) << log.texts().join(QLatin1Char('\n')).toStdString();
    if (camera) {
        const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
        m_system.scSendFrame(camera, picture.data());
        EXPECT_EQ(node.frames.size(), framesBefore + 1);
    }
    EXPECT_EQ(log.contains(QStringLiteral("已收回输出")), state == State::NeedsReload);
    m_system.scDeleteCamera(camera);
}

// Our own earlier start at the size the test starts with, stopped while another program keeps
// the node open or reads from it (a video call), by an earlier run of ours.
void ourStopWhile(FakeLoopbackNode &node, bool readerStreams)
{
    node.otherProgramOpens(1);
    LoopbackSoftcamSystem system;
    SoftcamSystem::Camera camera = system.scCreateCamera(640, 480, 30.0f);
    ASSERT_NE(camera, nullptr);
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
    system.scSendFrame(camera, picture.data());
    if (readerStreams) {
        ASSERT_EQ(node.otherProgramReads(1), 0);
    }
    system.scDeleteCamera(camera);
}

void ourStopWhileAnotherProgramHoldsItOpen(FakeLoopbackNode &node)
{
    ourStopWhile(node, false);
}

void ourStopWhileAReaderStreams(FakeLoopbackNode &node)
{
    ourStopWhile(node, true);
}


constexpr State W = State::Writable, E = State::WrittenElsewhere, R = State::NeedsReload;

INSTANTIATE_TEST_SUITE_P(
    Histories, DeviceStateTest,
    ::testing::Combine(
        ::testing::Values(FakeLoopbackNode::Module::V0_12_7, FakeLoopbackNode::Module::V0_13_2, FakeLoopbackNode::Module::V0_14),
        ::testing::Values(StateCase{"Fresh", [](FakeLoopbackNode &) {}, {W, W, W}, {true, true, true}},
                          StateCase{"AWriterThatLeftProperly",
                                    [](FakeLoopbackNode &n) {
                                        n.otherProgramWrites(true);
                                        n.otherProgramCloses();
                                    },
                                    {W, W, W},
                                    {true, true, true}},
                          StateCase{"WrittenNow", [](FakeLoopbackNode &n) { n.otherProgramWrites(true); }, {E, E, E}, {false, false, false}},
                          StateCase{"WrittenNowByWriteAlone", [](FakeLoopbackNode &n) { n.otherProgramWrites(false); },
                                    {E, E, E}, {false, false, false}},
                          // Only 0.12.7 leaves the node offering neither side; a start mends it.
                          StateCase{"AWriterWithoutStreamOnLeft", [](FakeLoopbackNode &n) { n.leftWithoutAWriter(); },
                                    {R, W, W}, {true, true, true}},
                          StateCase{"OurStopWhileAnotherProgramHoldsItOpen", ourStopWhileAnotherProgramHoldsItOpen,
                                    {W, W, W}, {true, true, true}},
                          StateCase{"OurStopWhileAReaderStreams", ourStopWhileAReaderStreams, {W, W, W}, {true, true, true}})),
    [](const ::testing::TestParamInfo<std::tuple<FakeLoopbackNode::Module, StateCase>> &info) {
        return std::string(FakeLoopbackNode::name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A writer paused (STREAMOFF, its node still open) is another program's: its format, its
// buffers and its output side stay as they are, at start-up (through the state and the reclaim)
// as at a start, at its size or another, whether a call reads on or not. 0.13 shows it by
// offering neither side while its input reports no signal, and without exclusive_caps by
// refusing the capture format (ready neither for capture nor for output); 0.12.7's STREAMOFF
// does nothing; 0.14 keeps the paused writer's output format for it, which it shows to no one
// but refuses anyone else's REQBUFS for.
class PausedWriterTest : public LoopbackFixture, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(PausedWriterTest, KeepsItsFormatBuffersAndOutputSide)
{
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a call reads on" : "no reader");
        FakeLoopbackNode &node = addLoopback(reader ? "/dev/video4" : "/dev/video3", kOurs, GetParam().module,
                                             GetParam().exclusiveCaps);
        node.otherProgramWrites(true, 640, 480, 0);
        if (reader) {
            ASSERT_EQ(node.otherProgramReads(1), 0);
        }
        node.otherProgramPauses(0);
        const std::uint32_t caps = node.currentCaps();
        const std::size_t buffers = node.bufferBytes();
        ASSERT_NE(buffers, 0u);

        test::MessageCapture log;
        EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::WrittenElsewhere);
        EXPECT_FALSE(m_system.reclaimVirtualCamera(QString::fromUtf8(kOurs)));
        for (const FrameSize size : {FrameSize{640, 480}, FrameSize{1280, 720}}) {
            SoftcamSystem::Camera camera = m_system.scCreateCamera(size.width, size.height, 30.0f);
            EXPECT_EQ(camera, nullptr) << size.width;
            m_system.scDeleteCamera(camera);
        }
        EXPECT_TRUE(node.streamOnCalls.empty());
        EXPECT_TRUE(node.formatCalls.empty()) << "nothing set on the paused writer's node";
        EXPECT_FALSE(log.contains(QStringLiteral("已收回输出")));
        EXPECT_TRUE(log.contains(QStringLiteral("正被其它程序写入"))) << log.texts().join(QLatin1Char('\n')).toStdString();
        if (GetParam().module != FakeLoopbackNode::Module::V0_12_7) {
            EXPECT_TRUE(log.contains(QStringLiteral("回环设备 %1 (Kestrova Virtual Camera) 正被其它程序写入 (写入已暂停或尚未开始, 输出仍归它)")
                                         .arg(QString::fromStdString(node.path()))))
                << log.texts().join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_EQ(node.currentCaps(), caps) << "the output side stays the paused writer's";
        EXPECT_EQ(node.heldFormat().width, 640u);
        EXPECT_EQ(node.heldFormat().height, 480u);
        EXPECT_EQ(node.bufferBytes(), buffers);
        EXPECT_EQ(kernel().openDescriptors(node.path()), 0);
        node.otherProgramCloses(1);
        node.otherProgramCloses(0);
        kernel().unplug(node.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, PausedWriterTest, kModules,
                         [](const ::testing::TestParamInfo<ModuleCase> &info) { return std::string(info.param.name); });

// A writer that has set its output format and not begun yet (a pipeline negotiating). Only 0.14
// keeps the format for it, and refuses every other opener's S_FMT; 0.12.7 and 0.13 count no
// writer until STREAMON or write(), and a start at its size is taken there. The check says what
// the start then does, and asks the older modules nothing that could disturb their buffers.
class FormatOnlyWriterTest : public LoopbackFixture, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(FormatOnlyWriterTest, IsReportedAsTheStartFindsIt)
{
    FakeLoopbackNode &node = addLoopback("/dev/video6", kOurs, GetParam().module, GetParam().exclusiveCaps);
    node.otherProgramSetsFormat(640, 480, 0);
    const bool kept = GetParam().module == FakeLoopbackNode::Module::V0_14;
    const std::uint32_t caps = node.currentCaps();
    kernel().clearCalls();

    test::MessageCapture log;
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)),
              kept ? SoftcamSystem::DeviceState::WrittenElsewhere : SoftcamSystem::DeviceState::Writable);
    if (!kept) {
        for (const FakeKernel::Call &call : kernel().calls())
            EXPECT_NE(call.request, VIDIOC_REQBUFS) << "0.12.7 and 0.13 reinitialise their buffers on REQBUFS";
    }
    SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
    EXPECT_EQ(camera != nullptr, !kept) << log.texts().join(QLatin1Char('\n')).toStdString();
    if (camera) {
        const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
        m_system.scSendFrame(camera, picture.data());
        EXPECT_EQ(node.frames.size(), 1u);
        EXPECT_TRUE(m_system.scTakeSendFailure(camera).isEmpty());
    } else {
        EXPECT_TRUE(log.contains(QStringLiteral("回环设备 /dev/video6 (Kestrova Virtual Camera) 正被其它程序写入 (写入已暂停或尚未开始, 输出仍归它)")))
            << log.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(node.formatCalls.empty());
        EXPECT_EQ(node.currentCaps(), caps);
    }
    m_system.scDeleteCamera(camera);
    node.otherProgramCloses(0);
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::Writable) << "once it has gone";
}

INSTANTIATE_TEST_SUITE_P(Modules, FormatOnlyWriterTest, kModules,
                         [](const ::testing::TestParamInfo<ModuleCase> &info) { return std::string(info.param.name); });

// Our node exists but this user cannot open it: its file's permissions refuse (EACCES, before the
// module sees the open), or as many programs have it open as the module's max_openers allows
// (EBUSY from the module's open). sysfs still tells it by its label, unopened, and the reason is
// named rather than taken for a missing node or a module loaded under another label.
struct UnopenedCase {
    const char *name;
    void (*refuse)(FakeLoopbackNode &);
    SoftcamSystem::DeviceState state;
    int error; // of the open
    const char *warning;
};

void PrintTo(const UnopenedCase &c, std::ostream *os) { *os << c.name; }

class UnopenedNodeTest : public LoopbackFixture, public ::testing::WithParamInterface<UnopenedCase> {};

TEST_P(UnopenedNodeTest, IsToldByItsLabelWithTheReason)
{
    kernel().addVideoNode("/dev/video0", "Kestrova Live Camera", kCameraCaps);
    addLoopback("/dev/video1", "OBS Virtual Camera").takeByOtherWriter(true);
    FakeLoopbackNode &node = addLoopback("/dev/video5", kOurs);
    GetParam().refuse(node);

    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), GetParam().state);
    QStringList names;
    m_system.videoInputFriendlyNames([&](const QString &name) {
        names << name;
        return false;
    });
    EXPECT_EQ(names, (QStringList{QStringLiteral("OBS Virtual Camera"), QString::fromUtf8(kOurs)}))
        << "listed as other programs list it, the webcam not";
    test::MessageCapture log;
    EXPECT_EQ(m_system.scCreateCamera(640, 480, 30.0f), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[虚拟摄像头] 无法打开 /dev/video5 (Kestrova Virtual Camera): %1: %2")
                                         .arg(QString::fromLocal8Bit(std::strerror(GetParam().error)), QString::fromUtf8(GetParam().warning))))
        << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("模块未加载")));
    EXPECT_TRUE(node.formatCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UnopenedNodeTest,
    ::testing::Values(UnopenedCase{"NoPermission", [](FakeLoopbackNode &n) { n.deniedToUser(); },
                                   SoftcamSystem::DeviceState::NoPermission, EACCES, "当前用户没有读写它的权限"},
                      UnopenedCase{"MaxOpenersReached",
                                   [](FakeLoopbackNode &n) {
                                       ASSERT_TRUE(n.setMaxOpeners(2));
                                       n.otherProgramOpens(1);
                                       n.otherProgramOpens(2);
                                   },
                                   SoftcamSystem::DeviceState::Busy, EBUSY, "打开它的程序已达模块允许的数目 (max_openers=2)"}),
    [](const ::testing::TestParamInfo<UnopenedCase> &info) { return std::string(info.param.name); });

// Which entry of exclusive_caps is the node's own: 0.12.7 numbers its devices in bus_info by the
// order of loading, 0.13 and later by video_nr. Here the module was loaded with exclusive_caps
// for its first device only, asked to number it 3, and the second one takes 0; each is read
// against its own entry after our stop while a reader stays.
TEST_F(LoopbackFixture, ExclusiveCapsAreReadForTheNodesOwnDevice)
{
    for (const FakeLoopbackNode::Module module : {FakeLoopbackNode::Module::V0_12_7, FakeLoopbackNode::Module::V0_13_2}) {
        SCOPED_TRACE(FakeLoopbackNode::name(module));
        platform::Services s;
        auto machine = std::make_shared<FakeKernel>();
        s.kernel = machine;
        platform::ScopedServices scoped(s);
        FakeLoopbackNode &first = machine->addNode<FakeLoopbackNode>("/dev/video3", kOurs, module, true);
        first.loadedWithVideoNr(3);
        FakeLoopbackNode &second = machine->addNode<FakeLoopbackNode>("/dev/video0", "Dummy video device (0x0000)", module, false);
        EXPECT_EQ(first.busInfo, module == FakeLoopbackNode::Module::V0_12_7 ? "platform:v4l2loopback-000" : "platform:v4l2loopback-003");
        EXPECT_EQ(second.busInfo, module == FakeLoopbackNode::Module::V0_12_7 ? "platform:v4l2loopback-001" : "platform:v4l2loopback-000");
        LoopbackSoftcamSystem system;
        const std::vector<std::uint8_t> picture(std::size_t(320 * 3) * 240, 0x40);
        for (FakeLoopbackNode *node : {&first, &second}) {
            node->otherProgramOpens(1);
            node->otherProgramWrites(true, 320, 240, 0);
            node->otherProgramCloses(0);
        }
        const std::vector<LoopbackSoftcamSystem::Node> nodes = LoopbackSoftcamSystem::loopbackNodes();
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0].path, "/dev/video0");
        EXPECT_FALSE(nodes[0].exclusive);
        EXPECT_TRUE(nodes[0].written) << "both sides offered always: the writer that left without STREAMOFF still shows";
        EXPECT_TRUE(nodes[1].exclusive);
        EXPECT_FALSE(nodes[1].written);
    }
}

// 0.12.7's node left offering neither side is mended by the start itself, with no program run
// and no password asked, and the next start finds it as any free node.
TEST_F(LoopbackFixture, ANodeLeftOfferingNeitherSideIsMendedByTheStart)
{
    FakeLoopbackNode &node = addLoopback("/dev/video3", kOurs);
    node.leftWithoutAWriter();
    ASSERT_EQ(node.currentCaps() & (V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE), 0u);
    test::MessageCapture log;
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
    for (int round = 1; round <= 2; ++round) {
        SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
        ASSERT_NE(camera, nullptr) << "start " << round;
        m_system.scSendFrame(camera, picture.data());
        m_system.scDeleteCamera(camera);
    }
    EXPECT_EQ(node.frames.size(), 2u);
    EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] 回环设备 /dev/video3 (Kestrova Virtual Camera) 既不提供输出也不提供采集: 已收回输出")), 1);
    EXPECT_TRUE(node.currentCaps() & V4L2_CAP_VIDEO_OUTPUT);
    EXPECT_EQ(kernel().openDescriptors("/dev/video3"), 0);
}

TEST_F(LoopbackFixture, NoNodeWithTheNameIsMissing)
{
    addLoopback("/dev/video3", "OBS Virtual Camera");
    EXPECT_EQ(m_system.virtualCameraState(QString::fromUtf8(kOurs)), SoftcamSystem::DeviceState::Missing);
}

TEST_F(LoopbackFixture, AnotherFreeLoopbackNodeServesWhenOursIsTaken)
{
    addLoopback("/dev/video1", kOurs).takeByOtherWriter(true);
    FakeLoopbackNode &spare = addLoopback("/dev/video2", "Dummy video device (0x0001)");
    SoftcamSystem::Camera camera = m_system.scCreateCamera(640, 480, 30.0f);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(spare.formatCalls.size(), 1u);
    m_system.scDeleteCamera(camera);
}

TEST_F(LoopbackFixture, ANodeThatVanishesMidStreamIsReportedOnceAndThenLeftAlone)
{
    FakeLoopbackNode &node = addLoopback("/dev/video3", kOurs);
    SoftcamSystem::Camera camera = m_system.scCreateCamera(320, 240, 30.0f);
    ASSERT_NE(camera, nullptr);
    const std::vector<std::uint8_t> picture(std::size_t(320 * 3) * 240, 0x80);
    m_system.scSendFrame(camera, picture.data());
    ASSERT_EQ(node.frames.size(), 1u);

    kernel().unplug("/dev/video3");
    test::MessageCapture log;
    for (int i = 0; i < 5; ++i)
        m_system.scSendFrame(camera, picture.data());
    EXPECT_EQ(log.count(QStringLiteral("写入回环设备 /dev/video3 失败")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("设备已消失")));
    EXPECT_EQ(node.frames.size(), 1u);
    m_system.scDeleteCamera(camera);
    m_system.scSendFrame(camera, picture.data()); // a deleted handle is not ours any more
    EXPECT_EQ(log.count(QStringLiteral("写入回环设备")), 1);
    EXPECT_EQ(kernel().openDescriptors("/dev/video3"), 0);
}

} // namespace

// ---- Whether the module can be loaded -------------------------------------------------------------

namespace {

// The running kernel's release, and the files depmod writes for it, as a machine has them.
struct InstallCase {
    const char *name;
    const char *release;     // /proc/sys/kernel/osrelease, or none
    const char *modulesDep;  // or none
    const char *builtin;     // modules.builtin, or none
    bool loaded;             // /sys/module/v4l2loopback exists
    SoftcamSystem::ModuleState expected;
    const char *file = nullptr; // a file below /lib/modules, if any
};

void PrintTo(const InstallCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModuleStateTest : public LoopbackFixture, public ::testing::WithParamInterface<InstallCase> {};

} // namespace

TEST_P(ModuleStateTest, AsModprobeWouldFindIt)
{
    const InstallCase &c = GetParam();
    const std::string folder = std::string("/lib/modules/") + (c.release ? c.release : "") + "/";
    if (c.release)
        kernel().setFile("/proc/sys/kernel/osrelease", std::string(c.release) + "\n");
    if (c.modulesDep)
        kernel().setFile(folder + "modules.dep", c.modulesDep);
    if (c.builtin)
        kernel().setFile(folder + "modules.builtin", c.builtin);
    if (c.loaded)
        kernel().setFile("/sys/module/v4l2loopback/refcnt", "0\n");
    if (c.file)
        kernel().setFile(std::string("/lib/modules/") + c.file, "");
    EXPECT_EQ(m_system.loopbackModuleState(), c.expected);
}

#define VIDEODEV "kernel/drivers/media/v4l2-core/videodev.ko.xz: kernel/drivers/media/mc/mc.ko.xz\n"

INSTANTIATE_TEST_SUITE_P(
    Machines, ModuleStateTest,
    ::testing::Values(
        InstallCase{"InstalledByDkms", "6.1.0-18-amd64", VIDEODEV "updates/dkms/v4l2loopback.ko: kernel/drivers/media/v4l2-core/videodev.ko.xz\n",
                   nullptr, false, SoftcamSystem::ModuleState::Installed},
        InstallCase{"InstalledCompressed", "6.1.0-18-amd64", VIDEODEV "updates/dkms/v4l2loopback.ko.xz:\n", nullptr, false,
                   SoftcamSystem::ModuleState::Installed},
        InstallCase{"NotInstalled", "6.1.0-18-amd64", VIDEODEV, "", false, SoftcamSystem::ModuleState::Missing},
        InstallCase{"OnlyALookAlike", "6.1.0-18-amd64", VIDEODEV "extra/my-v4l2loopback.ko:\n", "", false,
                   SoftcamSystem::ModuleState::Missing},
        InstallCase{"BuiltIn", "6.1.0-18-amd64", VIDEODEV, "kernel/drivers/media/v4l2loopback.ko\n", false,
                   SoftcamSystem::ModuleState::Installed},
        InstallCase{"LoadedThoughNotListed", "6.1.0-18-amd64", VIDEODEV, "", true, SoftcamSystem::ModuleState::Loaded},
        InstallCase{"InstalledAndLoaded", "6.1.0-18-amd64", VIDEODEV "updates/dkms/v4l2loopback.ko:\n", nullptr, true,
                   SoftcamSystem::ModuleState::Loaded},
        // modprobe finds nothing where the running kernel has no module tree (a container, a live
        // system): "not found in directory /lib/modules/<release>".
        InstallCase{"NoModulesForThisKernel", "6.1.0-18-amd64", nullptr, nullptr, false, SoftcamSystem::ModuleState::Missing},
        InstallCase{"OnlyOtherKernelsHaveIt", "6.1.0-18-amd64", nullptr, nullptr, false, SoftcamSystem::ModuleState::Missing,
                    "6.1.0-17-amd64/updates/dkms/v4l2loopback.ko"},
        // A module file depmod has not listed yet, compressed or not, is there to be loaded: the
        // repair tries, and modprobe says what it lacks.
        InstallCase{"FileBeforeDepmod", "6.1.0-18-amd64", VIDEODEV, "", false, SoftcamSystem::ModuleState::Installed,
                    "6.1.0-18-amd64/updates/dkms/v4l2loopback.ko.zst"},
        InstallCase{"FileWithoutModulesDep", "6.1.0-18-amd64", nullptr, nullptr, false, SoftcamSystem::ModuleState::Installed,
                    "6.1.0-18-amd64/extra/v4l2loopback.ko"},
        // The kernel's sources, linked as build/, are not its modules.
        InstallCase{"OnlyInTheKernelSources", "6.1.0-18-amd64", VIDEODEV, "", false, SoftcamSystem::ModuleState::Missing,
                    "6.1.0-18-amd64/build/drivers/media/v4l2loopback.ko"},
        InstallCase{"ReleaseUnreadable", nullptr, nullptr, nullptr, false, SoftcamSystem::ModuleState::Unknown}),
    [](const ::testing::TestParamInfo<InstallCase> &info) { return std::string(info.param.name); });
