/*
 * Checks how the power line frequency is read, written and queried for support when three roads
 * lead to the device: a kernel-streaming request, then VideoProcAmp with its range, then a plain
 * Get or Set. Each table row makes chosen roads fail before the channel is opened, and the source
 * string (KS, DShow or None) tells which road answered. Further tests use the rig's logs to pin
 * the exact request bytes and the values that reach the device.
 */
#include "DShowFixture.h"

#include "platform/KsRequests.h"

#include <cstring>

using namespace camtest;

namespace {

constexpr ControlInterface VPA = ControlInterface::VideoProcAmp;

// Copies instead of casting the pointer, since the offset need not be aligned. It does not check
// bounds, so callers assert the size of the array first. The bytes are taken in the host's order.
std::uint32_t u32At(const QByteArray &bytes, int offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

// PROPSETID_VIDCAP_VIDEOPROCAMP as it travels: Data1..Data3 little-endian, then Data4.
const QByteArray kVideoProcAmpSetBytes =
    QByteArray::fromHex("6033e1c6ac30d011a18c00a0c9118956");

// How the device answers each road.
struct Roads {
    // The tables fill these members by position and leave the rest at their defaults, so the order
    // matters. Roads{false, -1, 2, 1, true} means no KS, KS capabilities unset, capabilities 2,
    // current mode 1 (auto) and a failing GetRange.
    bool ks = true;            // the kernel-streaming request is served
    LONG ksCaps = -1;          // capabilities of the KS answer (-1: those of the control)
    LONG caps = 2;             // capability flags of VideoProcAmp 13
    LONG flags = 2;            // current mode flags of VideoProcAmp 13
    bool rangeFails = false;   // GetRange of 13 fails
    bool getFails = false;     // Get of 13 fails
};

class PowerLineFixture : public DShowFixture {
protected:
    // Call it before open(), as the tests do. The current value 2 and the default 1 differ on
    // purpose from each other and from 0, so a result shows where it came from.
    void arrange(const Roads &r)
    {
        rig->updateCamera(cam, [&](SimCamera &c) {
            c.ksPowerLine = r.ks;
            c.ksPowerLineCaps = r.ksCaps;
            SimControl &p = c.videoProcAmp[VideoProcAmp_PowerLineFrequency];
            p.min = 0;
            p.max = 2;
            p.step = 1;
            p.defaultValue = 1;
            p.value = 2;
            p.caps = r.caps;
            p.flags = r.flags;
        });
        // The failure is set for this one property, so that only the road under test is closed.
        if (r.rangeFails)
            rig->fail(Op::VpaGetRange, E_FAIL, -1, -1, VideoProcAmp_PowerLineFrequency);
        if (r.getFails)
            rig->fail(Op::VpaGet, E_FAIL, -1, -1, VideoProcAmp_PowerLineFrequency);
    }
};

// The expected default gives the road away: 1 can only come from the range, while KS and the plain
// Get report 0.
struct ReadCase {
    const char *name;
    Roads roads;
    bool ok;
    int def;
    bool supportAuto;
    bool supportManual;
    const char *source;
};

class PowerLineReadTest : public PowerLineFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PowerLineReadTest, TakesTheFirstRoadThatAnswers)
{
    const ReadCase &c = GetParam();
    arrange(c.roads);
    ASSERT_TRUE(open());
    // -9 lies outside the range 0 to 2, so an output that was never written is recognised.
    int value = -9, min = -9, max = -9, step = -9, def = -9;
    bool sa = false, sm = false;
    EXPECT_EQ(dshow->getPowerLineFrequency(&value, &min, &max, &step, &def, &sa, &sm), c.ok);
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QString::fromUtf8(c.source));
    if (!c.ok) {
        // A read that fails on every road must leave the caller's value as it was.
        EXPECT_EQ(value, -9);
        return;
    }
    EXPECT_EQ(value, 2);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 2);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(def, c.def);
    EXPECT_EQ(sa, c.supportAuto);
    EXPECT_EQ(sm, c.supportManual);
}

// A plain Get knows no capabilities, so the current mode stands in for them: flags 1 (auto) report
// both modes, flags 2 report manual only. KsCapsZero shows that a read succeeds even when neither
// mode is claimed.
INSTANTIATE_TEST_SUITE_P(
    Roads, PowerLineReadTest,
    ::testing::Values(
        // Over KS the default is fixed at 0, not asked of the device.
        ReadCase{"KsBothModes", Roads{true, 3}, true, 0, true, true, "KS"},
        ReadCase{"KsCapsZero", Roads{true, 0}, true, 0, false, false, "KS"},
        ReadCase{"RangeRoad", Roads{false, -1, 2}, true, 1, false, true, "DShow"},
        ReadCase{"PlainGetInAuto", Roads{false, -1, 2, 1, true}, true, 0, true, true, "DShow"},
        ReadCase{"PlainGetInManual", Roads{false, -1, 2, 2, true}, true, 0, false, true, "DShow"},
        ReadCase{"NoRoad", Roads{false, -1, 2, 2, true, true}, false, 0, false, false, "None"}),
    [](const auto &info) { return std::string(info.param.name); });

// Like ReadCase, but for the single support verdict instead of the values.
struct SupportCase {
    const char *name;
    Roads roads;
    PowerLineSupport support;
    const char *source;
};

class PowerLineSupportTest : public PowerLineFixture, public ::testing::WithParamInterface<SupportCase> {};

TEST_P(PowerLineSupportTest, ReportsWhatTheFirstAnsweringRoadAllows)
{
    const SupportCase &c = GetParam();
    arrange(c.roads);
    ASSERT_TRUE(open());
    EXPECT_EQ(dshow->getPowerLineFrequencySupport(), c.support);
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QString::fromUtf8(c.source));
}

// Zero capabilities are read differently on each road: over KS they mean manual only, on the range
// road the current mode decides, so auto now gives Supported and manual now gives ManualOnly. In
// RangeFailsGetAnswers the capabilities 3 play no part, because GetRange fails and only the mode 2
// from Get is left.
INSTANTIATE_TEST_SUITE_P(
    Roads, PowerLineSupportTest,
    ::testing::Values(SupportCase{"KsBoth", Roads{true, 3}, Supported, "KS"},
                      SupportCase{"KsAutoOnly", Roads{true, 1}, AutoOnly, "KS"},
                      SupportCase{"KsManualBit", Roads{true, 2}, ManualOnly, "KS"},
                      SupportCase{"KsCapsZeroIsManualOnly", Roads{true, 0}, ManualOnly, "KS"},
                      SupportCase{"RangeBoth", Roads{false, -1, 3}, Supported, "DShow"},
                      SupportCase{"RangeAutoOnly", Roads{false, -1, 1, 1}, AutoOnly, "DShow"},
                      SupportCase{"RangeManualOnly", Roads{false, -1, 2}, ManualOnly, "DShow"},
                      SupportCase{"NoCapsAutoNow", Roads{false, -1, 0, 1}, Supported, "DShow"},
                      SupportCase{"NoCapsManualNow", Roads{false, -1, 0, 2}, ManualOnly, "DShow"},
                      SupportCase{"RangeFailsGetAnswers", Roads{false, -1, 3, 2, true}, ManualOnly, "DShow"},
                      SupportCase{"NoRoad", Roads{false, -1, 3, 2, true, true}, Unsupported, "None"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The channel is never opened here, so every road has to refuse by itself. The null pointers show
// that the two mode outputs are optional.
TEST_F(PowerLineFixture, ClosedChannelFallsThroughToNone)
{
    int v = 0;
    EXPECT_FALSE(dshow->getPowerLineFrequency(&v, &v, &v, &v, &v, nullptr, nullptr));
    EXPECT_EQ(dshow->getPowerLineFrequencySupport(), Unsupported);
    EXPECT_FALSE(dshow->setPowerLineFrequency(1));
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QStringLiteral("None"));
}

// The property is 24 bytes: a 16-byte set id, the property number at 16 and the request type at
// 20. The data buffer repeats that header and adds 16 bytes for the answer, which go out zeroed.
TEST_F(PowerLineFixture, ReadRequestBytes)
{
    ASSERT_TRUE(open());
    int v = 0;
    ASSERT_TRUE(dshow->getPowerLineFrequency(&v, &v, &v, &v, &v, nullptr, nullptr));
    const auto ks = rig->ksLog();
    ASSERT_EQ(ks.size(), 1u);
    ASSERT_EQ(ks[0].property.size(), 24);
    ASSERT_EQ(ks[0].data.size(), 40);
    EXPECT_EQ(ks[0].property.left(16), kVideoProcAmpSetBytes);
    EXPECT_EQ(u32At(ks[0].property, 16), 13u);
    EXPECT_EQ(u32At(ks[0].property, 20), KSPROPERTY_TYPE_GET);
    EXPECT_EQ(ks[0].data.mid(24), QByteArray(16, '\0'));
}

TEST_F(PowerLineFixture, WriteSendsTheValueUnclampedOverKs)
{
    arrange(Roads{});
    // Raising the maximum after arrange() makes the device accept 5. With the usual limit of 2 it
    // would refuse, and the write would move on to the next road.
    rig->updateCamera(cam, [](SimCamera &c) { c.videoProcAmp[VideoProcAmp_PowerLineFrequency].max = 10; });
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->setPowerLineFrequency(5));
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QStringLiteral("KS"));
    const auto ks = rig->ksLog();
    ASSERT_EQ(ks.size(), 1u);
    const QByteArray &p = ks[0].property;
    ASSERT_EQ(p.size(), 40);
    // A write passes the same 40 bytes as property and as data: the header, the value at 24, the
    // mode flags at 28, then zeros.
    EXPECT_EQ(ks[0].data, p);
    EXPECT_EQ(p.left(16), kVideoProcAmpSetBytes);
    EXPECT_EQ(u32At(p, 16), 13u);
    EXPECT_EQ(u32At(p, 20), KSPROPERTY_TYPE_SET);
    EXPECT_EQ(u32At(p, 24), 5u);
    EXPECT_EQ(u32At(p, 28), KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(u32At(p, 32), 0u);
    EXPECT_EQ(u32At(p, 36), 0u);
    // Once KS has taken the value, nothing may be written a second time through VideoProcAmp.
    EXPECT_TRUE(rig->setLog().empty());
}

// The three stages build on each other: a road closed in one stage stays closed in the next.
TEST_F(PowerLineFixture, WriteFallsBackThroughTheRoads)
{
    // KS refuses 5 (out of range): the range road clamps to 2.
    arrange(Roads{});
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->setPowerLineFrequency(5));
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QStringLiteral("DShow"));
    // The log also holds refused requests, which proves that KS was tried first and with the raw
    // 5.
    ASSERT_EQ(rig->ksLog().size(), 1u);
    EXPECT_EQ(u32At(rig->ksLog()[0].property, 24), 5u);
    ASSERT_EQ(rig->setLog().size(), 1u);
    EXPECT_EQ(rig->setLog()[0].value, 2);
    EXPECT_EQ(rig->setLog()[0].flags, VideoProcAmp_Flags_Manual);

    // Without KS and without a range, the last road clamps to 0..2 itself.
    rig->clearLogs();
    // The logs were cleared just before, so the size of 1 checked below belongs to this write
    // alone.
    rig->updateCamera(cam, [](SimCamera &c) { c.ksPowerLine = false; });
    rig->fail(Op::VpaGetRange, E_FAIL, -1, -1, VideoProcAmp_PowerLineFrequency);
    ASSERT_TRUE(dshow->setPowerLineFrequency(5));
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QStringLiteral("DShow"));
    ASSERT_EQ(rig->setLog().size(), 1u);
    EXPECT_EQ(rig->setLog()[0].value, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("获取VideoProcAmp参数范围失败（设置时）：prop= 13")));

    // Every road refuses.
    rig->fail(Op::VpaSet, E_FAIL);
    // KS and GetRange are still failing from the stage before, so the refused Set closes the last
    // road.
    EXPECT_FALSE(dshow->setPowerLineFrequency(1));
    EXPECT_EQ(dshow->getPowerLineFrequencySource(), QStringLiteral("None"));
}

TEST_F(PowerLineFixture, VideoProcAmpSupportFollowsCapabilityBits)
{
    ASSERT_TRUE(open());
    for (LONG caps : {0, 1, 2, 3}) {
        changeControl(VPA, VideoProcAmp_Gain, [&](SimControl &g) { g.caps = caps; });
        // Indexed by the capability bits: bit 0 is auto, bit 1 is manual, so 3 means both. The
        // bits change while the channel is open, so an answer remembered from the open would fail.
        const int expected[] = {Unsupported, AutoOnly, ManualOnly, Supported};
        EXPECT_EQ(dshow->getVideoProcAmpSupport(VideoProcAmp_Gain), expected[caps]) << caps;
    }
    // A property number that does not exist counts as unsupported.
    EXPECT_EQ(dshow->getVideoProcAmpSupport(42), Unsupported);
}
