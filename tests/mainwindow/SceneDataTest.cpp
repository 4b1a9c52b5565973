/*
 * Checks the value behaviour of the two records behind a scene: SceneData and the UvcXuParam
 * controls it keeps in a list. One test compares default-constructed records with a table of
 * literals. The others take the record filled by scenetest::everyFieldChanged(), copy, move or
 * self-assign it, and pass the result with a reference to scenetest::diffFields(), where an empty
 * answer means no difference. The tests share no state and need neither a window nor a camera.
 */
#include "SceneTestSupport.h"

#include "mainwindow/SceneData.h"

#include <QVariant>
#include <gtest/gtest.h>
#include <utility>

namespace {

// Text fields are std::string, which QVariant does not take directly; as QString both sides of a
// row have the same type and compare by content.
QVariant v(const std::string &s)
{
    return QString::fromStdString(s);
}

// Holding both sides as QVariant lets flags, numbers and texts go through one loop. The name is
// there for the failure message.
struct DefaultRow {
    const char *name;
    QVariant actual;
    QVariant expected;
};

TEST(SceneRecord, DefaultsOfBothRecords)
{
    const SceneData s;
    const UvcXuParam p;
    // The default PID 0x0102 and VID 0x1d6b recur inside devicePath as pid_0102 and vid_1d6b, so
    // those rows belong together. The length row counts the percent-encoded text, where one
    // backslash takes three characters (%5C): 85 characters in the first literal and 39 in the
    // second give 124.
    const std::vector<DefaultRow> rows = {
        {"valid", s.valid, false},
        {"devicePreview", s.devicePreview, false},
        {"recordWithAudio", s.recordWithAudio, true},
        {"widgetFullscreen", s.widgetFullscreen, false},
        {"hMirror", s.hMirror, false},
        {"vMirror", s.vMirror, false},
        {"rotateAngle", int(s.rotateAngle), 0},
        {"ptzPositions[0].pan", int(s.ptzPositions[0].pan), 0},
        {"ptzPositions[1].tilt", int(s.ptzPositions[1].tilt), 0},
        {"ptzPositions[3].pan", int(s.ptzPositions[3].pan), 0},
        {"ptzPositions[3].tilt", int(s.ptzPositions[3].tilt), 0},
        {"ptzZoom[0]", int(s.ptzZoom[0]), 0},
        {"ptzZoom[3]", int(s.ptzZoom[3]), 0},
        {"curPosIndex", int(s.curPosIndex), 0},
        {"beforeFullscreen.x", int(s.beforeFullscreen.x), 0},
        {"beforeFullscreen.y", int(s.beforeFullscreen.y), 0},
        {"beforeFullscreen.width", int(s.beforeFullscreen.width), 1280},
        {"beforeFullscreen.height", int(s.beforeFullscreen.height), 840},
        {"devicePid", int(s.devicePid), 0x0102},
        {"deviceVid", int(s.deviceVid), 0x1d6b},
        {"beforeClosePreview.width", int(s.beforeClosePreview.width), 1280},
        {"beforeClosePreview.height", int(s.beforeClosePreview.height), 840},
        {"name", v(s.name), QString()},
        {"deviceFriendlyName", v(s.deviceFriendlyName), QString("Kestrova Live Camera")},
        {"devicePath", v(s.devicePath),
         QString("%5C%5C%3F%5Cusb%23vid_1d6b%26pid_0102%26mi_00%236%264f61bc5%260%260000%23%7B65e8773d-"
                 "8f56-11d0-a3b9-00a0c9223196%7D%5Cglobal")},
        {"devicePath length", int(s.devicePath.size()), 124},
        {"deviceResolution", v(s.deviceResolution), QString("1920*1080 30FPS")},
        {"uvcXuData size", int(s.uvcXuData.size()), 0},
        {"probeOk", s.probeOk, true},
        {"lowLatencyMode", s.lowLatencyMode, true},
        {"filterPresetEnabled", s.filterPresetEnabled, false},
        {"filterPresetIndex", s.filterPresetIndex, 0},
        {"filterPresetIntensity", s.filterPresetIntensity, 50},
        {"filterLutEnabled", s.filterLutEnabled, false},
        {"filterLutPath", v(s.filterLutPath), QString()},
        {"filterLutIntensity", s.filterLutIntensity, 50},
        {"beautyEnabled", s.beautyEnabled, false},
        {"beautySmooth", s.beautySmooth, 0},
        {"beautyWhitening", s.beautyWhitening, 0},
        {"beautySharpen", s.beautySharpen, 0},
        {"beautySlimFace", s.beautySlimFace, 0},
        {"beautyBigEye", s.beautyBigEye, 0},
        {"lipstickStrength", s.lipstickStrength, 0},
        {"lipstickColor.r", s.lipstickColor.r, 200},
        {"lipstickColor.g", s.lipstickColor.g, 80},
        {"lipstickColor.b", s.lipstickColor.b, 95},
        {"blusherStrength", s.blusherStrength, 0},
        {"blusherColor.r", s.blusherColor.r, 235},
        {"blusherColor.g", s.blusherColor.g, 130},
        {"blusherColor.b", s.blusherColor.b, 125},
        {"greenEnabled", s.greenEnabled, false},
        {"greenPresetIndex", s.greenPresetIndex, 0},
        {"greenTolerance", s.greenTolerance, 0},
        {"greenSpill", s.greenSpill, 0},
        {"greenFeather", s.greenFeather, 0},
        {"greenBackgroundPath", v(s.greenBackgroundPath), QString()},
        {"blurEnabled", s.blurEnabled, false},
        {"blurIntensity", s.blurIntensity, 25},
        {"replaceEnabled", s.replaceEnabled, false},
        {"replaceBackgroundPath", v(s.replaceBackgroundPath), QString()},

        {"control.type", v(p.type), QString("VideoProcAmp")},
        {"control.proc", v(p.proc), QString("Brightness")},
        {"control.value", p.value, 0},
        {"control.min", p.min, 0},
        {"control.max", p.max, 0},
        {"control.step", p.step, 1},
        {"control.defaultVal", p.defaultVal, 0},
        {"control.autoMode", p.autoMode, false},
        {"control.isXu", p.isXu, false},
        {"control.supportAuto", p.supportAuto, false},
        {"control.supportManual", p.supportManual, false},
        {"control.present", p.present, true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names all the wrong defaults.
    for (const DefaultRow &row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(SceneRecord, CopiesAreDeepAndComplete)
{
    SceneData original = scenetest::everyFieldChanged();
    // Both flags default to true. Set to false, they differ from what a freshly built record
    // holds, so an assignment that skipped them would leave the wrong value behind.
    original.probeOk = false;
    original.uvcXuData[1].present = false;

    SceneData constructed(original);
    SceneData assigned;
    assigned = original;
    EXPECT_TRUE(scenetest::diffFields(constructed, original).isEmpty());
    EXPECT_TRUE(scenetest::diffFields(assigned, original).isEmpty());

    // Qt lists share their storage between copies until one of them is written. The writes
    // therefore go through the copies, by element and by append, and the original must still hold
    // -6, "Km" and two entries afterwards.
    constructed.uvcXuData[0].value = 999;
    assigned.uvcXuData[1].proc = "Changed";
    assigned.uvcXuData.append(UvcXuParam());
    EXPECT_EQ(original.uvcXuData[0].value, -6);
    EXPECT_EQ(original.uvcXuData[1].proc, "Km");
    EXPECT_EQ(original.uvcXuData.size(), 2);
}

TEST(SceneRecord, MoveTakesStringsAndListAndLeavesThemEmpty)
{
    // Stays const and is copied before each move, so it remains intact for the comparisons below.
    const SceneData reference = scenetest::everyFieldChanged();

    SceneData source = reference;
    SceneData constructed(std::move(source));
    SceneData assignedSource = reference;
    SceneData assigned;
    assigned = std::move(assignedSource);

    // The standard leaves a moved-from std::string valid but with unspecified content. Being empty
    // is thus a promise of the records themselves, checked here for move construction and move
    // assignment alike.
    for (const SceneData *moved : {&source, &assignedSource}) {
        EXPECT_TRUE(moved->name.empty());
        EXPECT_TRUE(moved->deviceFriendlyName.empty());
        EXPECT_TRUE(moved->devicePath.empty());
        EXPECT_TRUE(moved->deviceResolution.empty());
        EXPECT_TRUE(moved->filterLutPath.empty());
        EXPECT_TRUE(moved->greenBackgroundPath.empty());
        EXPECT_TRUE(moved->replaceBackgroundPath.empty());
        EXPECT_TRUE(moved->uvcXuData.isEmpty());
    }
    EXPECT_TRUE(scenetest::diffFields(constructed, reference).isEmpty());
    EXPECT_TRUE(scenetest::diffFields(assigned, reference).isEmpty());

    // The same promise for a single control. The object "taken" is first the target of a move and
    // then the source of the next one, so its strings must arrive in full and leave nothing
    // behind.
    UvcXuParam control = reference.uvcXuData[0];
    UvcXuParam taken(std::move(control));
    EXPECT_TRUE(control.type.empty());
    EXPECT_TRUE(control.proc.empty());
    EXPECT_EQ(taken.proc, "Exposure");
    UvcXuParam assignedControl;
    assignedControl = std::move(taken);
    EXPECT_TRUE(taken.type.empty());
    EXPECT_TRUE(taken.proc.empty());
    EXPECT_EQ(assignedControl.type, "CameraControl");
}

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-move"
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#elif defined(__GNUC__) && __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wself-move"
#endif

TEST(SceneRecord, SelfAssignmentKeepsEverything)
{
    const SceneData reference = scenetest::everyFieldChanged();
    SceneData s = reference;
    // The alias names the same object, so the two assignments below are a copy and a move of the
    // record onto itself. A move assignment that emptied its source without noticing this would
    // wipe the strings and the control list.
    SceneData &alias = s;
    s = alias;
    EXPECT_TRUE(scenetest::diffFields(s, reference).isEmpty());
    s = std::move(alias);
    EXPECT_TRUE(scenetest::diffFields(s, reference).isEmpty());

    // The control has its own move assignment to check, because a record that returns early on
    // self-assignment never reaches that of its controls.
    UvcXuParam p = reference.uvcXuData[0];
    UvcXuParam &pAlias = p;
    p = std::move(pAlias);
    EXPECT_EQ(p.type, "CameraControl");
    EXPECT_EQ(p.proc, "Exposure");
}

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__) && __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif

} // namespace
