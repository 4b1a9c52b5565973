/*
 * Sends vendor requests to a camera's extension unit on a simulated rig and checks what arrives
 * there. Requests take one of two roads: the fixture's dshow channel, which needs open() first, or
 * free functions that find the camera by name and id and build a graph for a single call. The rig
 * logs the raw property header and data of the requests, and the tests compare these with the
 * simulated control values and the log text. Other cases cover GUID parsing and make single steps
 * of the temporary graph fail, after which no object or COM initialisation may be left over.
 */
#include "DShowFixture.h"

#include "camera/UvcController.h"
#include "platform/KsRequests.h"

#include <cstring>
#include <optional>

using namespace camtest;

namespace {

const QString kUnitText = QStringLiteral("4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B");
// The unit GUID as it travels: Data1..Data3 little-endian, then Data4.
const QByteArray kUnitBytes = QByteArray::fromHex("218c3f4a7d6b594e9a123c5d7e8f9a0b");

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment. The
// value is read in the host's byte order, and the caller must make sure that offset + 4 lies
// within the array.
std::uint32_t u32At(const QByteArray &bytes, int offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

// OpenChannel goes through the dshow member, TemporaryGraph through the functions that look the
// camera up by name.
enum class Road { OpenChannel, TemporaryGraph };

struct CodeCase {
    int code;
    std::uint32_t flags;
};

class XuRequestTest : public DShowFixture,
                      public ::testing::WithParamInterface<std::tuple<Road, CodeCase>> {
protected:
    // Sends the same request, property 12 with 60 bytes, down either road. The channel takes the
    // unit as a GUID and the code as an XuCtlMode, while the temporary road takes the GUID as text
    // and the bare code. OpenChannel requires an earlier successful open().
    bool send(Road road, int code, std::uint8_t *payload, std::uint32_t *returned)
    {
        const SimCamera c = rig->camera(cam);
        if (road == Road::OpenChannel)
            return dshow->xuKsProperty(12, kKestrovaXuGuid, kKestrovaXuNode, payload, 60, returned, XuCtlMode(code));
        return xuGetByDeviceName(code, c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 12, 60, payload, returned);
    }
};

TEST_P(XuRequestTest, BuildsTheNodeRequestAndPayloadOfTheCode)
{
    const auto [road, c] = GetParam();
    if (road == Road::OpenChannel) {
        ASSERT_TRUE(open());
    }
    std::uint8_t payload[60];
    // A non-zero pattern lets the last check tell a payload that was passed on from one that was
    // cleared first.
    std::memset(payload, 0xAA, sizeof payload);
    std::uint32_t returned = 0;
    // The result is left unchecked because the test is about the request that was built, not about
    // the camera's answer to it.
    send(road, c.code, payload, &returned);

    const auto ks = rig->ksLog();
    // Exactly one request must have been logged. The assertion also protects the ks[0] accesses
    // below.
    ASSERT_EQ(ks.size(), 1u);
    const QByteArray &p = ks[0].property;
    // The header is 16 bytes of GUID followed by four 32-bit fields: property id at 16, flags at
    // 20, node at 24 and a zero at 28. The size is asserted first because u32At does no bounds
    // check.
    ASSERT_EQ(p.size(), 32);
    EXPECT_EQ(p.left(16), kUnitBytes);
    EXPECT_EQ(u32At(p, 16), 12u);
    EXPECT_EQ(u32At(p, 20), c.flags);
    EXPECT_EQ(u32At(p, 24), kKestrovaXuNode);
    EXPECT_EQ(u32At(p, 28), 0u);
    ASSERT_EQ(ks[0].data.size(), 60);
    // Only code 1 carries the caller's bytes to the camera. For the other codes the 0xAA fill must
    // arrive as 60 zeros, so stale buffer contents are not sent along.
    EXPECT_EQ(ks[0].data, QByteArray(60, c.code == 1 ? char(0xAA) : '\0'));
}

// Two roads times eight codes give 16 tests, with names such as ChannelCode128. Code 7 differs
// from the rest in that its flags come out as 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, XuRequestTest,
    ::testing::Combine(::testing::Values(Road::OpenChannel, Road::TemporaryGraph),
                       ::testing::Values(CodeCase{1, 0x10000002}, CodeCase{128, 0x10000001}, CodeCase{129, 0x10000001},
                                         CodeCase{130, 0x10000001}, CodeCase{131, 0x10010000},
                                         CodeCase{132, 0x10000001}, CodeCase{133, 0x10000200}, CodeCase{7, 0})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == Road::OpenChannel ? "Channel" : "Temporary") + "Code"
            + std::to_string(std::get<1>(info.param).code);
    });

} // namespace

TEST_F(DShowFixture, VendorControlsReadAndWriteThroughBothRoads)
{
    const SimCamera c = rig->camera(cam);
    std::uint8_t payload[60] = {};
    std::uint32_t returned = 0;

    // Blue answers two bytes, Km four (an exposure time in microseconds).
    ASSERT_TRUE(xuGetByDeviceName(128, c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 10, 60, payload, &returned));
    EXPECT_EQ(returned, 2u);
    // The answer is little-endian: 50 arrives as payload[0] = 50 and payload[1] = 0. The shift
    // binds tighter than the |, so no parentheses are needed.
    EXPECT_EQ(payload[0] | payload[1] << 8, 50);
    ASSERT_TRUE(xuGetByDeviceName(131, c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 12, 60, payload, &returned));
    EXPECT_EQ(u32At(QByteArray(reinterpret_cast<char *>(payload), 60), 0), 10000u);

    // The buffer still holds the last answer. Only four bytes are filled in below, so the other 56
    // must be zeroed first.
    std::memset(payload, 0, sizeof payload);
    const std::uint32_t awb = 6500;
    std::memcpy(payload, &awb, 4);
    ASSERT_TRUE(xuSetByDeviceName(c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 14, 60, payload, &returned));
    // Looks at the simulated control directly, so the write is proved without relying on either
    // read road.
    EXPECT_EQ(rig->xuControl(cam, kKestrovaXuGuid, kKestrovaXuNode, 14).value, 6500u);

    // The channel is opened only now. Reading 6500 through it shows that both roads reach the same
    // control.
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->xuKsProperty(14, kKestrovaXuGuid, kKestrovaXuNode, payload, 60, &returned, XuGetCur));
    EXPECT_EQ(u32At(QByteArray(reinterpret_cast<char *>(payload), 60), 0), 6500u);
    // The expected text stops at "elapsed=" because the time that follows differs from run to run.
    EXPECT_TRUE(log.contains(QStringLiteral("[CAM-DIAG] xuKsProperty: GET propId= 14 nodeId= 4 hr= 0 elapsed=")));

    // Another node of the same unit is not there.
    EXPECT_FALSE(dshow->xuKsProperty(14, kKestrovaXuGuid, 5, payload, 60, &returned, XuGetCur));
    // The request for node 5 does reach the camera and is refused there, so the failure appears as
    // the newest log entry.
    EXPECT_EQ(rig->ksLog().back().result, hr(0x80070492u));
    EXPECT_FALSE(dshow->xuKsProperty(14, kKestrovaXuGuid, 4, nullptr, 60, &returned, XuGetCur));
    EXPECT_FALSE(dshow->xuKsProperty(14, kKestrovaXuGuid, 4, payload, 60, nullptr, XuGetCur));
}

TEST_F(DShowFixture, XuRequestOnAChannelWithoutKsControlFailsAtOnce)
{
    // The interface is taken away before open(), which must still succeed: the lack shows only
    // when a request is made.
    rig->updateCamera(cam, [](SimCamera &c) { c.hasKsControl = false; });
    ASSERT_TRUE(open());
    std::uint8_t payload[60];
    std::uint32_t returned = 0;
    EXPECT_FALSE(dshow->xuKsProperty(12, kKestrovaXuGuid, kKestrovaXuNode, payload, 60, &returned, XuGetCur));
    EXPECT_TRUE(rig->ksLog().empty());
}

// ---- GUID text -------------------------------------------------------------------------------

struct GuidCase {
    const char *name;
    const char *text;
    bool valid;
    // Compared for invalid texts too, where it holds the part parsed before the fault.
    GUID expected;
};

class GuidParseTest : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidParseTest, ParsesOrKeepsWhatCameBeforeTheFault)
{
    const GuidCase &c = GetParam();
    // Starts as the opposite of the expected result, so a parser that never writes the flag fails
    // the test.
    bool ok = !c.valid;
    const GUID g = parseGuidString(QString::fromUtf8(c.text), &ok);
    EXPECT_EQ(ok, c.valid);
    EXPECT_EQ(guidToString(g), guidToString(c.expected));
}

// A text that is not exactly 36 characters long, which includes the 38 with braces, gives an
// all-zero GUID. With the right length, parsing keeps the fields before the first bad one: "6Z7D"
// leaves only Data1, and the final "XB" leaves everything but the last byte, which stays 0. The
// valid case is lower case and must equal the same constant.
INSTANTIATE_TEST_SUITE_P(
    Texts, GuidParseTest,
    ::testing::Values(
        GuidCase{"Valid", "4a3f8c21-6b7d-4e59-9a12-3c5d7e8f9a0b", true, kKestrovaXuGuid},
        GuidCase{"Braces", "{4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B}", false, GUID{}},
        GuidCase{"Length35", "4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0", false, GUID{}},
        GuidCase{"Length37", "4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B0", false, GUID{}},
        GuidCase{"SecondGroupNotHex", "4A3F8C21-6Z7D-4E59-9A12-3C5D7E8F9A0B", false,
                 makeGuid(0x4A3F8C21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        GuidCase{"BadFinalPair", "4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9AXB", false,
                 makeGuid(0x4A3F8C21, 0x6B7D, 0x4E59, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x00)}),
    [](const auto &info) { return std::string(info.param.name); });

// The GUID text is parsed before any graph is created, so a bad one costs no COM work on either
// the set or the get function.
TEST_F(DShowFixture, MalformedUnitGuidSendsNothing)
{
    const SimCamera c = rig->camera(cam);
    std::uint8_t payload[60] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(xuSetByDeviceName(c.friendlyName, c.qtId, QStringLiteral("4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9AXB"),
                                   kKestrovaXuNode, 14, 60, payload, &returned));
    EXPECT_FALSE(xuGetByDeviceName(128, c.friendlyName, c.qtId, QStringLiteral("{4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B}"),
                                   kKestrovaXuNode, 14, 60, payload, &returned));
    EXPECT_TRUE(rig->ksLog().empty());
    EXPECT_EQ(rig->callCount(Op::CreateGraph), 0);
}

// ---- the temporary graph ---------------------------------------------------------------------

struct StepCase {
    const char *name;
    Op op;
    // The result forced on the step. The number printed on stderr can differ from it, as in the
    // PropertyBag case.
    HRESULT hr;
    const char *stderrText;
};

class TemporaryGraphFailureTest : public DShowFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(TemporaryGraphFailureTest, ReleasesEverythingAndReportsOnStderr)
{
    const StepCase &c = GetParam();
    dshow.reset(); // only the temporary road touches COM here
    rig->fail(c.op, c.hr);
    const SimCamera cam0 = rig->camera(cam);
    std::uint8_t payload[60] = {};
    std::uint32_t returned = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(xuGetByDeviceName(128, cam0.friendlyName, cam0.qtId, kUnitText, kKestrovaXuNode, 12, 60, payload,
                                   &returned));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    EXPECT_EQ(rig->liveObjects(), 0);
    EXPECT_EQ(rig->apartment().outstanding(), 0);
    // Matters most for the CoInitialize case: an initialisation that failed must not be followed
    // by an uninitialise.
    EXPECT_EQ(rig->apartment().unmatchedUninitializations(), 0);
}

// The codes are HRESULTs printed as signed decimals, so E_FAIL (0x80004005) reads -2147467259.
// PropertyBag is the exception: a camera whose properties cannot be read is passed over, and the
// search ends with -2147220970, the same number as for a name that matches no camera. The
// QueryKsControl message is checked without a code.
INSTANTIATE_TEST_SUITE_P(
    Steps, TemporaryGraphFailureTest,
    ::testing::Values(StepCase{"CoInitialize", Op::CoInitialize, E_FAIL, "COM初始化失败，错误码: -2147467259"},
                      StepCase{"CreateGraph", Op::CreateGraph, REGDB_E_CLASSNOTREG, "创建捕获图失败，错误码: -2147221164"},
                      StepCase{"CreateBuilder", Op::CreateCaptureBuilder, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"Attach", Op::SetFiltergraph, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"DeviceEnum", Op::CreateDevEnum, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"ClassEnum", Op::CreateClassEnumerator, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"PropertyBag", Op::BindPropertyBag, E_FAIL, "创建捕获图失败，错误码: -2147220970"},
                      StepCase{"Bind", Op::BindFilter, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"AddFilter", Op::AddFilter, E_FAIL, "创建捕获图失败，错误码: -2147467259"},
                      StepCase{"QueryKsControl", Op::QueryKsControl, E_NOINTERFACE, "获取IKsControl接口失败"},
                      StepCase{"KsProperty", Op::KsProperty, E_FAIL, "KsProperty操作失败，错误码: -2147467259"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DShowFixture, TemporaryGraphBalancesComOnTheCallingThread)
{
    const SimCamera c = rig->camera(cam);
    std::uint8_t payload[60] = {};
    std::uint32_t returned = 0;
    const int before = rig->apartment().outstanding(); // the channel's own initialisation
    // A fresh thread has no COM initialisation of its own, unlike the test's thread. It is joined
    // before the next call because both use the same payload and returned variables.
    std::thread([&] {
        EXPECT_TRUE(xuGetByDeviceName(128, c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 13, 60, payload,
                                      &returned));
    }).join();
    EXPECT_TRUE(xuGetByDeviceName(128, c.friendlyName, c.qtId, kUnitText, kKestrovaXuNode, 13, 60, payload, &returned));
    EXPECT_EQ(rig->apartment().outstanding(), before);
    EXPECT_EQ(rig->apartment().unmatchedUninitializations(), 0);
    EXPECT_EQ(rig->liveObjects(), 0);
    // The doubled spaces are part of the expected text and have to stay as they are.
    EXPECT_TRUE(log.contains(QStringLiteral("UvcController::Control -  GET , Property ID:  13 , Node ID:  4 , Data Length:  60")));
}

TEST_F(DShowFixture, TemporaryGraphReachesTheSameNamedCameraWhoseIdMatches)
{
    // Shares the first camera's friendly name, so only the id can tell the two apart.
    const int second = rig->addCamera(kestrovaCamera(Profile::Full, QStringLiteral("6&1a2b3c4d&0&0001")));
    const SimCamera target = rig->camera(second);
    std::uint8_t payload[60] = {};
    const std::uint32_t iso = 800;
    std::memcpy(payload, &iso, 4);
    std::uint32_t returned = 0;
    ASSERT_TRUE(xuSetByDeviceName(target.friendlyName, target.qtId, kUnitText, kKestrovaXuNode, 15, 60, payload,
                                  &returned));
    ASSERT_EQ(rig->ksLog().size(), 1u);
    EXPECT_EQ(rig->ksLog()[0].camera, second);
    EXPECT_EQ(rig->xuControl(second, kKestrovaXuGuid, kKestrovaXuNode, 15).value, 800u);
    // The first camera keeps its 100, which shows that the write did not go to the first camera of
    // that name.
    EXPECT_EQ(rig->xuControl(cam, kKestrovaXuGuid, kKestrovaXuNode, 15).value, 100u);

    ::testing::internal::CaptureStderr();
    // The id alone is not enough: with a name that no camera has, the lookup fails even though the
    // id is right.
    EXPECT_FALSE(xuSetByDeviceName(QStringLiteral("Kestrova Live Camera 2"), target.qtId, kUnitText, kKestrovaXuNode,
                                   15, 60, payload, &returned));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("创建捕获图失败，错误码: -2147220970"), std::string::npos);
}
