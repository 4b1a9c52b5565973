/*
 * Drives a simulated camera through suspend and resume and checks what reaches the device. The
 * parameterized test gives the controls known values, opens, suspends, resets the device to its
 * defaults and resumes; the simulator's set log then has to equal a list built by hand, in order.
 * The remaining tests cover the state rules: one snapshot per suspend, resume only while
 * suspended, and a failed resume or a fresh open ending that state. Log texts are compared
 * literally, so rewording a message checked here breaks the test.
 */
#include "DShowFixture.h"

#include <vector>

using namespace camtest;

namespace {

constexpr ControlInterface VPA = ControlInterface::VideoProcAmp;
constexpr ControlInterface CC = ControlInterface::CameraControl;

struct Write {
    ControlInterface iface;
    LONG property;
    LONG value;
    LONG flags;
    // EXPECT_EQ on the two vectors needs this; all four fields count, so a right value sent with
    // the wrong flag still fails.
    friend bool operator==(const Write &a, const Write &b)
    {
        return a.iface == b.iface && a.property == b.property && a.value == b.value && a.flags == b.flags;
    }
};

std::ostream &operator<<(std::ostream &os, const Write &w)
{
    return os << (w.iface == VPA ? "VPA" : "CC") << '(' << w.property << ", " << w.value << ", " << w.flags << ')';
}

std::vector<Write> writes(const SimRig &rig)
{
    std::vector<Write> out;
    for (const SetRecord &r : rig.setLog())
        out.push_back({r.iface, r.property, r.value, r.flags});
    return out;
}

struct Saved {
    ControlInterface iface;
    LONG property;
    LONG value;
};

// Every saved control with a value of its own, all manual.
const std::vector<Saved> kSaved = {
    {VPA, 0, 11}, {VPA, 1, 22}, {VPA, 2, 33}, {VPA, 3, 44}, {VPA, 4, 55}, {VPA, 5, 166}, {VPA, 7, 5000},
    {VPA, 8, 2},  {VPA, 9, 99}, {CC, 0, 7200}, {CC, 1, -3600}, {CC, 3, 300}, {CC, 4, -5}, {CC, 6, 400},
};

// Gives 0 for a pair that is not in kSaved, so an entry missing there shows up as an unexpected 0
// rather than an error.
LONG savedValue(ControlInterface iface, LONG property)
{
    for (const Saved &s : kSaved)
        if (s.iface == iface && s.property == property)
            return s.value;
    return 0;
}

// The suite fills these by position, so reordering the flags silently changes what the cases test.
struct ResumeCase {
    const char *name;
    bool exposureAuto = false;
    bool exposureUnreadable = false;
    bool whiteBalanceAuto = false;
    bool gammaUnreadable = false;
};

class ResumeOrderTest : public DShowFixture, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeOrderTest, WritesTheSnapshotBackInItsFixedOrder)
{
    const ResumeCase &c = GetParam();
    for (const Saved &s : kSaved)
        changeControl(s.iface, s.property, [&](SimControl &ctl) {
            ctl.value = s.value;
            // The Manual flag is 2 on both interfaces, so one constant serves VideoProcAmp and
            // CameraControl alike.
            ctl.flags = VideoProcAmp_Flags_Manual;
        });
    if (c.exposureAuto)
        changeControl(CC, CameraControl_Exposure, [](SimControl &e) { e.flags = CameraControl_Flags_Auto; });
    if (c.whiteBalanceAuto)
        changeControl(VPA, VideoProcAmp_WhiteBalance, [](SimControl &w) { w.flags = VideoProcAmp_Flags_Auto; });
    ASSERT_TRUE(open());
    // Armed after opening, so only reads from here on, such as those for the snapshot, can fail.
    if (c.exposureUnreadable)
        rig->fail(Op::CcGet, E_FAIL, 1, -1, CameraControl_Exposure);
    if (c.gammaUnreadable)
        rig->fail(Op::VpaGet, E_FAIL, 1, -1, VideoProcAmp_Gamma);

    ASSERT_TRUE(dshow->suspend());
    EXPECT_FALSE(dshow->isOpen());
    EXPECT_EQ(rig->liveObjects(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[suspend] 设备已挂起: \"Kestrova Live Camera\"")));
    // The device forgets its settings while asleep.
    for (const Saved &s : kSaved)
        changeControl(s.iface, s.property, [](SimControl &ctl) { ctl.value = ctl.defaultValue; });
    // From here on the set log holds nothing but the writes made by resume.
    rig->clearLogs();

    ASSERT_TRUE(dshow->resume());
    EXPECT_TRUE(dshow->isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("[resume] 参数已恢复，设备唤醒完成")));

    auto w = [&](ControlInterface iface, LONG property) {
        return Write{iface, property, savedValue(iface, property), VideoProcAmp_Flags_Manual};
    };
    std::vector<Write> expected;
    // An exposure that could not be read is left out entirely; in auto it goes out with the saved
    // -5 and the Auto flag.
    if (!c.exposureUnreadable)
        expected.push_back(c.exposureAuto ? Write{CC, 4, -5, CameraControl_Flags_Auto} : w(CC, 4));
    // Auto white balance is sent with 4600, the control's default, not with the saved 5000.
    expected.push_back(c.whiteBalanceAuto ? Write{VPA, 7, 4600, VideoProcAmp_Flags_Auto} : w(VPA, 7));
    expected.push_back(w(CC, 6));
    expected.push_back(w(VPA, 2));
    // Gain (9) and backlight compensation (8) are written back only when exposure is not
    // automatic, so ExposureAuto expects 12 writes where ExposureManual expects 14.
    if (!c.exposureAuto) {
        expected.push_back(w(VPA, 9));
        expected.push_back(w(VPA, 8));
    }
    for (LONG p : {0, 1, 3, 4, 5})
        if (!(p == 5 && c.gammaUnreadable))
            expected.push_back(w(VPA, p));
    for (LONG p : {0, 1, 3})
        expected.push_back(w(CC, p));
    EXPECT_EQ(writes(*rig), expected);
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ResumeOrderTest,
                         ::testing::Values(ResumeCase{"ExposureManual"}, ResumeCase{"ExposureAuto", true},
                                           ResumeCase{"ExposureNotSaved", false, true},
                                           ResumeCase{"WhiteBalanceAuto", false, false, true},
                                           ResumeCase{"OneFailedRead", false, false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST_F(DShowFixture, SecondSuspendFailsAndKeepsTheFirstSnapshot)
{
    changeControl(VPA, VideoProcAmp_Brightness, [](SimControl &b) { b.value = 20; });
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->suspend());
    // The device now holds -30; a second snapshot would bring that back instead of 20.
    changeControl(VPA, VideoProcAmp_Brightness, [](SimControl &b) { b.value = -30; });
    EXPECT_FALSE(dshow->suspend());
    EXPECT_TRUE(log.contains(QStringLiteral("设备已处于挂起状态")));
    ASSERT_TRUE(dshow->resume());
    EXPECT_EQ(rig->control(cam, VPA, VideoProcAmp_Brightness).value, 20);
}

TEST_F(DShowFixture, ResumeWithoutSuspendTouchesNothing)
{
    ASSERT_TRUE(open());
    rig->clearLogs();
    log.clear();
    EXPECT_FALSE(dshow->resume());
    EXPECT_EQ(log.texts(QtWarningMsg), QStringList{QStringLiteral("设备未处于挂起状态，无需唤醒")});
    EXPECT_TRUE(rig->setLog().empty());
    EXPECT_EQ(rig->callCount(Op::CreateDevEnum), 0);
    EXPECT_TRUE(dshow->isOpen());
}

TEST_F(DShowFixture, SuspendNeedsAnOpenCamera)
{
    EXPECT_FALSE(dshow->suspend());
    EXPECT_TRUE(log.contains(QStringLiteral("没有已打开的摄像头，无法挂起")));
}

TEST_F(DShowFixture, FailedReopenEndsTheSuspendedState)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->suspend());
    rig->updateCamera(cam, [](SimCamera &c) { c.connected = false; });
    EXPECT_FALSE(dshow->resume());
    EXPECT_TRUE(log.contains(QStringLiteral("[resume] 重新打开设备失败")));
    EXPECT_FALSE(dshow->isOpen());
    // This call is refused because the failed attempt already ended the suspended state.
    EXPECT_FALSE(dshow->resume());
    EXPECT_TRUE(log.contains(QStringLiteral("设备未处于挂起状态，无需唤醒")));
}

TEST_F(DShowFixture, ResumeWithoutDeviceIdentityGivesUp)
{
    // An empty name does not stop open or suspend, but resume refuses to look for a device without
    // one.
    rig->updateCamera(cam, [](SimCamera &c) { c.friendlyName.clear(); });
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->suspend());
    EXPECT_FALSE(dshow->resume());
    EXPECT_TRUE(log.contains(QStringLiteral("缺少挂起前的设备信息，无法唤醒")));
    EXPECT_FALSE(dshow->resume()); // no longer suspended
}

TEST_F(DShowFixture, OpeningEndsTheSuspendedState)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->suspend());
    // An explicit open takes the place of the pending resume, and the camera can then be suspended
    // afresh.
    ASSERT_TRUE(open());
    EXPECT_FALSE(dshow->resume());
    EXPECT_TRUE(dshow->suspend());
}
