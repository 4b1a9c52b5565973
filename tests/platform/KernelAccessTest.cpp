/*
 * Holds the real and the scripted kernel access to the same conventions: results on success,
 * negative errno values on failure. The real one runs against a temporary directory shaped like a
 * small sysfs tree, with a link from a class folder to a device folder. The fake is driven through
 * V4L2 ioctls on descriptors it hands out, checking how it rounds written controls, refuses held
 * ones and treats a descriptor whose node is unplugged.
 */
#include "platform/devices/SystemKernelAccess.h"
#include "support/FakeKernel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

using namespace platform;

namespace {

// Creates missing parent folders first. The file is flushed and closed when f goes out of scope,
// so it can be read as soon as this returns. A failed ASSERT leaves only this helper; the calling
// test goes on.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(SystemKernelAccessTest, FilesDirectoriesAndLinksOfTheRealFileSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Resolved up front because the temporary directory may itself lie behind a link; otherwise
    // the canonicalPath comparison below could fail on such a machine.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    writeText(dir.filePath("devices/usb1/1-1/idVendor"), "046d\n");
    writeText(dir.filePath("devices/usb1/1-1/idProduct"), "085e\n");
    QDir().mkpath(dir.filePath("class"));
    ASSERT_TRUE(QFile::link(dir.filePath("devices/usb1/1-1"), dir.filePath("class/cam")));

    SystemKernelAccess k;
    EXPECT_EQ(k.readFile(root + "/class/cam/idVendor"), std::optional<std::string>("046d\n"));
    EXPECT_EQ(k.readFile(root + "/class/cam/missing"), std::nullopt);
    // Names come back bare and sorted: idVendor was written first but is listed second.
    EXPECT_EQ(k.listDirectory(root + "/devices/usb1/1-1"), (std::vector<std::string>{"idProduct", "idVendor"}));
    // A missing directory reads as an empty one, unlike readFile and canonicalPath, which return
    // nullopt.
    EXPECT_TRUE(k.listDirectory(root + "/nowhere").empty());
    EXPECT_EQ(k.canonicalPath(root + "/class/cam"), std::optional<std::string>(root + "/devices/usb1/1-1"));
    EXPECT_EQ(k.canonicalPath(root + "/class/none"), std::nullopt);

    // Errors come back as negative errno values, not -1.
    EXPECT_EQ(k.open(root + "/class/none", O_RDONLY), -ENOENT);
    const int fd = k.open(root + "/class/cam/idVendor", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A regular file has no such ioctl, so the call fails before anything would use the null
    // argument.
    EXPECT_EQ(k.ioctl(fd, 0x80685600 /* VIDIOC_QUERYCAP */, nullptr), -ENOTTY);
    EXPECT_EQ(k.write(fd, "x", 1), -EBADF);
    EXPECT_EQ(k.close(fd), 0);
    // Must directly follow the first close: a descriptor opened in between could reuse the number,
    // and this would close that one instead.
    EXPECT_EQ(k.close(fd), -EBADF);
}

// The fake stands in for the drivers in every device test, so its answers are held to what the
// drivers document: a wrong answer here would let the device code pass against a kernel that
// does not exist.
struct ControlWrite {
    std::int32_t written;
    std::int32_t stored;
};

class FakeKernelControlRoundingTest : public ::testing::TestWithParam<ControlWrite> {};

TEST_P(FakeKernelControlRoundingTest, DriverRoundsToTheStepThenClampsIntoTheRange)
{
    test::FakeKernel k;
    auto &node = k.addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    // Steps count from the minimum of 100. Writing 105 is half a step above and goes up to 110,
    // 104 goes back to 100, and 499 rounds to 500, while 9999 and -5 end at the limits.
    node.addControl(test::FakeKernel::Control::integer(V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 10, 100));
    const int fd = k.open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_control c{V4L2_CID_ZOOM_ABSOLUTE, GetParam().written};
    ASSERT_EQ(k.ioctl(fd, VIDIOC_S_CTRL, &c), 0);
    // The set call also writes the stored value back into the caller's struct; the separate read
    // then shows that the control itself holds it.
    EXPECT_EQ(c.value, GetParam().stored);
    v4l2_control read{V4L2_CID_ZOOM_ABSOLUTE, 0};
    ASSERT_EQ(k.ioctl(fd, VIDIOC_G_CTRL, &read), 0);
    EXPECT_EQ(read.value, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, FakeKernelControlRoundingTest,
                         ::testing::Values(ControlWrite{100, 100}, ControlWrite{104, 100}, ControlWrite{105, 110},
                                           ControlWrite{499, 500}, ControlWrite{9999, 500}, ControlWrite{-5, 100}));

TEST(FakeKernelTest, AutomaticPartnerHoldsItsControlAndUnplugLeavesDescriptorsDead)
{
    test::FakeKernel k;
    auto &node = k.addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    using Control = test::FakeKernel::Control;
    node.addControl(Control::boolean(V4L2_CID_FOCUS_AUTO, 1));
    // Can be written only while the automatic control is 0, and that one starts at 1.
    node.addControl(Control::integer(V4L2_CID_FOCUS_ABSOLUTE, 0, 250, 5, 0).heldBy(V4L2_CID_FOCUS_AUTO, {0}));
    k.addVideoNode("/dev/video1", "Cam", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);

    const int fd = k.open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_queryctrl q{};
    q.id = V4L2_CID_FOCUS_ABSOLUTE;
    ASSERT_EQ(k.ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    EXPECT_TRUE(q.flags & V4L2_CTRL_FLAG_INACTIVE);
    // 40 is in range and on a step of 5, so the refusal can only come from the automatic control.
    // The same struct is accepted once that is off.
    v4l2_control set{V4L2_CID_FOCUS_ABSOLUTE, 40};
    EXPECT_EQ(k.ioctl(fd, VIDIOC_S_CTRL, &set), -EACCES);
    v4l2_control manual{V4L2_CID_FOCUS_AUTO, 0};
    ASSERT_EQ(k.ioctl(fd, VIDIOC_S_CTRL, &manual), 0);
    EXPECT_EQ(k.ioctl(fd, VIDIOC_S_CTRL, &set), 0);
    v4l2_control unknown{V4L2_CID_PAN_ABSOLUTE, 0};
    EXPECT_EQ(k.ioctl(fd, VIDIOC_G_CTRL, &unknown), -EINVAL);

    EXPECT_EQ(k.listDirectory("/dev"), (std::vector<std::string>{"video0", "video1"}));
    k.unplug("/dev/video0");
    // The old descriptor stays open but dead, while a new open finds no node. Closing it must
    // still succeed, so that code cleaning up after an unplug sees no error.
    EXPECT_EQ(k.ioctl(fd, VIDIOC_G_CTRL, &set), -ENODEV);
    EXPECT_EQ(k.open("/dev/video0", O_RDWR), -ENOENT);
    EXPECT_EQ(k.listDirectory("/dev"), (std::vector<std::string>{"video1"}));
    EXPECT_EQ(k.close(fd), 0);
}
