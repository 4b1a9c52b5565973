/*
 * Tests the capture volume functions and the microphone list against simulated audio endpoints.
 * Each test fills a rig, swaps the platform services to it with ScopedServices and then calls the
 * functions under test, which take no rig themselves. The table covers lookup by id and name,
 * limits and failures; the later tests cover listing, the default microphone and the recorded
 * samples.
 */
#include "camera/MicrophoneVolume.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace platform;
using namespace platform::sim;

namespace {

const QString kMicId = QStringLiteral("{0.0.1.00000000}.{7c3e9a51-2b84-4d6f-9e10-a5c8b3d2f401}");
const QString kLoudId = QStringLiteral("{0.0.1.00000000}.{loud}");
const QString kDisabledId = QStringLiteral("{0.0.1.00000000}.{disabled}");

// One read or one write. write selects which, and only the matching expected field is looked at,
// so the other one in a row is a filler.
struct MicCase {
    const char *name;
    QString id;
    QString friendlyName;
    std::optional<float> write; // nothing: read
    float expectedRead;         // for reads
    bool expectedWrite;         // for writes
    // The number is the position in the order of the addAudioEndpoint calls, so 0 is kMicId.
    // Adding an endpoint in front of it would shift the rows.
    int endpoint;               // endpoint whose volume a write changes, -1 none
    float expectedVolume;
    std::function<void(SimRig &)> arrange = {};
};

class MicrophoneVolumeTest : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicrophoneVolumeTest, FindsTheEndpointAndKeepsTheVolumeInRange)
{
    const MicCase &c = GetParam();
    auto rig = SimRig::create();
    rig->addAudioEndpoint({kMicId, QStringLiteral("Microphone (Kestrova Live Camera)"), true, eCapture,
                           DEVICE_STATE_ACTIVE, 0.75f});
    // The stored volume of 1.3 lies above the range on purpose: reading it must give 1.0.
    rig->addAudioEndpoint({kLoudId, QStringLiteral("Overdriven Mic"), true, eCapture, DEVICE_STATE_ACTIVE, 1.3f});
    rig->addAudioEndpoint({kDisabledId, QStringLiteral("Line In"), true, eCapture, DEVICE_STATE_DISABLED, 0.5f});
    rig->addAudioEndpoint({QStringLiteral("{0.0.1.00000000}.{unplugged}"), QStringLiteral("Headset Mic"), true,
                           eCapture, DEVICE_STATE_UNPLUGGED, 0.5f});
    rig->addAudioEndpoint({QStringLiteral("{0.0.0.00000000}.{speaker}"), QStringLiteral("Speakers"), true, eRender,
                           DEVICE_STATE_ACTIVE, 0.5f});
    // Runs once the endpoints exist, because a row may change one of them by index, and before the
    // snapshot, so that its changes do not look like effects of the call.
    if (c.arrange)
        c.arrange(*rig);
    ScopedServices guard(rig->services());
    const auto before = rig->audioEndpoints();

    if (c.write) {
        EXPECT_EQ(setCaptureEndpointVolume(c.id, c.friendlyName, *c.write), c.expectedWrite);
    } else {
        EXPECT_FLOAT_EQ(getCaptureEndpointVolume(c.id, c.friendlyName), c.expectedRead);
    }
    const auto after = rig->audioEndpoints();
    // Looks at all endpoints, not just the target, to catch a write that went to the wrong one.
    // With endpoint -1 no index matches, so every volume must be as before.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (int(i) == c.endpoint)
            EXPECT_FLOAT_EQ(after[i].volume, c.expectedVolume);
        else
            EXPECT_FLOAT_EQ(after[i].volume, before[i].volume) << i;
    }
    // Holds for the failing rows too: an early return must still release what was acquired.
    EXPECT_EQ(rig->liveObjects(), 0);
}

// NaN compares false with both limits of the range, so it needs a row of its own beside the values
// above one and below zero.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// In RejectedIdNameInOtherCase the id matches no endpoint, so the name has to find endpoint 0,
// whatever its upper and lower case. The DisabledNotFoundByName, UnpluggedNotFoundByName and
// RenderEndpointNotFoundByName rows use names that do exist, so it is the state or the direction
// that must rule them out.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneVolumeTest,
    ::testing::Values(
        MicCase{"ReadEmptyIdAndName", {}, {}, std::nullopt, -1.0f, false, -1, 0},
        MicCase{"WriteEmptyIdAndName", {}, {}, 0.5f, 0, false, -1, 0},
        MicCase{"ReadById", kMicId, {}, std::nullopt, 0.75f, false, -1, 0},
        MicCase{"RejectedIdNameInOtherCase", QStringLiteral("{bogus}"), QStringLiteral("MICROPHONE (kestrova live camera)"),
                0.5f, 0, true, 0, 0.5f},
        MicCase{"AboveOneWritesOne", kMicId, {}, 1.5f, 0, true, 0, 1.0f},
        MicCase{"BelowZeroWritesZero", kMicId, {}, -0.2f, 0, true, 0, 0.0f},
        MicCase{"NaNIsRefused", kMicId, {}, kNaN, 0, false, -1, 0},
        MicCase{"DisabledNotFoundByName", {}, QStringLiteral("Line In"), std::nullopt, -1.0f, false, -1, 0},
        MicCase{"UnpluggedNotFoundByName", {}, QStringLiteral("headset mic"), 0.2f, 0, false, -1, 0},
        MicCase{"RenderEndpointNotFoundByName", {}, QStringLiteral("Speakers"), 0.2f, 0, false, -1, 0},
        MicCase{"DeviceVolumeAboveOneReadsOne", kLoudId, {}, std::nullopt, 1.0f, false, -1, 0},
        MicCase{"ActivationFailsRead", kMicId, {}, std::nullopt, -1.0f, false, -1, 0,
                [](SimRig &r) { r.fail(Op::ActivateEndpointVolume, E_FAIL); }},
        MicCase{"ActivationFailsWrite", kMicId, {}, 0.3f, 0, false, -1, 0,
                [](SimRig &r) { r.fail(Op::ActivateEndpointVolume, E_FAIL); }},
        MicCase{"NameNotAString", {}, QStringLiteral("Microphone (Kestrova Live Camera)"), std::nullopt, -1.0f, false,
                -1, 0, [](SimRig &r) { r.updateAudioEndpoint(0, [](SimAudioEndpoint &e) { e.nameIsString = false; }); }},
        MicCase{"EnumeratorUnavailable", kMicId, {}, std::nullopt, -1.0f, false, -1, 0,
                [](SimRig &r) { r.fail(Op::CreateEndpointEnumerator, REGDB_E_CLASSNOTREG); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The rig has the microphone of the Full profile and a disabled one; only the first may be listed.
TEST(MicrophoneListTest, OnTheRigListsTheActiveCaptureEndpoints)
{
    auto rig = SimRig::create();
    rig->applyProfile(Profile::Full);
    rig->addAudioEndpoint({kDisabledId, QStringLiteral("Line In"), true, eCapture, DEVICE_STATE_DISABLED, 0.5f});
    ScopedServices guard(rig->services());
    const QList<MicrophoneInfo> mics = availableMicrophones();
    ASSERT_EQ(mics.size(), 1);
    EXPECT_EQ(mics[0].description, QStringLiteral("Microphone (Kestrova Live Camera)"));
    // What is listed is what the volume functions find.
    EXPECT_FLOAT_EQ(getCaptureEndpointVolume(mics[0].id, mics[0].description), 0.75f);
    EXPECT_EQ(rig->liveObjects(), 0);
}

TEST(MicrophoneListTest, OnTheRigTheDefaultIsTheFirstActiveEndpointAndPlaysItsTone)
{
    auto rig = SimRig::create();
    // The clock lambda shares this number with the test, which moves time forward by changing it.
    // It counts microseconds, so no real waiting is needed.
    auto now = std::make_shared<std::int64_t>(1'000'000);
    rig->setAudioClock([now] { return *now; });
    // Added first, so a default that simply took the first endpoint without looking at its state
    // would be wrong.
    rig->addAudioEndpoint({kDisabledId, QStringLiteral("Line In"), true, eCapture, DEVICE_STATE_DISABLED, 0.5f});
    rig->applyProfile(Profile::Full);
    rig->addAudioEndpoint({kLoudId, QStringLiteral("Desk Mic"), true, eCapture, DEVICE_STATE_ACTIVE, 1.0f});
    SimToneStream::Tone high;
    // A different pitch on the other endpoint makes a mix-up visible: 1000 Hz would give about 500
    // crossings in half a second instead of 220.
    high.frequencyHz = 1000.0;
    rig->setCaptureTone(kLoudId, high);
    ScopedServices guard(rig->services());

    const MicrophoneInfo mic = defaultMicrophone();
    ASSERT_FALSE(mic.isNull());
    EXPECT_EQ(mic.id, kMicId);
    std::unique_ptr<AudioCaptureStream> stream = mic.open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sampleRate(), 44100);
    EXPECT_EQ(stream->channelCount(), 1);
    std::vector<float> samples(44100);
    EXPECT_EQ(stream->read(samples.data(), 44100), 0) << "nothing is captured before time passes";
    *now += 500'000;
    // 500,000 microseconds at 44,100 samples a second are 22,050 samples. The read asks for twice
    // as many and must return just those captured so far.
    ASSERT_EQ(stream->read(samples.data(), 44100), 22050);
    // 440 Hz at -12 dBFS: peaks of 0.251 and 220 rising zero crossings in half a second.
    float peak = 0;
    int crossings = 0;
    for (int i = 1; i < 22050; ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        // Adds 1 where the signal goes from below zero to zero or above, which happens once per
        // period. 440 Hz over half a second gives 220, with one more or less allowed for the cut
        // at the ends.
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    }
    EXPECT_NEAR(peak, 0.2512f, 0.002f);
    EXPECT_NEAR(crossings, 220, 1);
    // The other endpoint opens on its own tone.
    const QList<MicrophoneInfo> mics = availableMicrophones();
    ASSERT_EQ(mics.size(), 2);
    EXPECT_EQ(mics[1].description, QStringLiteral("Desk Mic"));
    EXPECT_TRUE(mics[1].open());
    // An endpoint that went away no longer opens.
    rig->updateAudioEndpoint(1, [](SimAudioEndpoint &e) { e.state = DEVICE_STATE_UNPLUGGED; });
    // Endpoint 1 is the default microphone, behind the disabled one at 0. mic was obtained while
    // it was active, so open has to go by the present state.
    EXPECT_FALSE(mic.open());
}

// The single endpoint is active but renders sound, so it must not be offered as a microphone.
TEST(MicrophoneListTest, RigWithoutCaptureEndpointsHasNoDefault)
{
    auto rig = SimRig::create();
    rig->addAudioEndpoint({QStringLiteral("{0.0.0.00000000}.{speaker}"), QStringLiteral("Speakers"), true, eRender,
                           DEVICE_STATE_ACTIVE, 0.5f});
    ScopedServices guard(rig->services());
    EXPECT_TRUE(defaultMicrophone().isNull());
}
