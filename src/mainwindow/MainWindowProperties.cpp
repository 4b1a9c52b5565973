/*
 * Shows a scene's camera controls on the panel and carries changes of the automatic modes and
 * anti-flicker to the camera. updateUIFromSceneData is the centre: it decides what appears and
 * what can be used, passes the recorded entries to showSceneEntry and leaves pan, tilt and zoom to
 * showPtzForScene. It also starts delayed trials, run by runAutoModeTrial and finishAutoModeTrial,
 * that find out whether the camera really enters an automatic mode. A switch turned by the user
 * goes through onAutoModeToggled and is checked later by verifyAutoModeEntered. The delayed steps
 * first compare a key or serial number, since camera or switch may have changed meanwhile.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CardComboText.h"
#include "mainwindow/ControlLookup.h"
#include "mainwindow/ShutterTable.h"
#include "video/CameraVideoWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"
#include "widgets/RoundedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <initializer_list>

int MainWindow::shutterIndexForDenominator(int denominator) { return ShutterTable::indexForDenominator(denominator); }
int MainWindow::shutterIndexToExposureUs(int index) { return ShutterTable::indexToExposureUs(index); }
int MainWindow::exposureToShutterIndex(int exposureUs) { return ShutterTable::exposureToIndex(exposureUs); }

namespace {

// The automatic modes, in the order the panel lists them.
enum AutoMode : int { HueMode = 0, ExposureMode = 1, WhiteBalanceMode = 2, FocusMode = 3 };
constexpr int kAutoModes[] = {HueMode, ExposureMode, WhiteBalanceMode, FocusMode};

// A switch turned on is checked against the camera this long afterwards.
constexpr int kAutoVerifyDelayMs = 900;
// A trial asks for automatic mode this long after the scene was shown, and looks again after the
// verification delay.
constexpr int kAutoTrialDelayMs = 600;

void enableCards(std::initializer_list<CustomAdjustCameraCard *> cards, bool enabled)
{
    for (CustomAdjustCameraCard *card : cards) {
        if (card)
            card->setCardEnabled(enabled);
    }
}

void enableWidget(QWidget *widget, bool enabled)
{
    if (widget)
        widget->setEnabled(enabled);
}

void showWidget(QWidget *widget, bool visible)
{
    if (widget)
        widget->setVisible(visible);
}

// Sets a switch without letting it report the change.
void setSwitchSilently(ToggleSwitch *sw, bool checked, bool clickable, bool enabled)
{
    if (!sw)
        return;
    const QSignalBlocker blocker(sw);
    sw->setChecked(checked);
    sw->setClickable(clickable);
    sw->setEnabled(enabled);
}

int valueOf(const SceneData &scene, std::string_view proc)
{
    const UvcXuParam *param = ControlLookup::find(scene, proc);
    return param ? param->value : 0;
}

// The last entry of a name: a record extended by a merge carries the newer one last.
const UvcXuParam *findLast(const SceneData &scene, std::string_view proc)
{
    for (auto it = scene.uvcXuData.crbegin(); it != scene.uvcXuData.crend(); ++it) {
        if (it->proc == proc)
            return &*it;
    }
    return nullptr;
}

// The limits go in before the value, so the value is set against its own range and not that of the
// record shown before. The card is blocked throughout, as showing a record is no edit by the user.
void setCardRangeAndValue(CustomAdjustCameraCard *card, const UvcXuParam &param)
{
    if (!card)
        return;
    const QSignalBlocker blocker(card);
    card->setMinimum(param.min);
    card->setMaximum(param.max);
    card->setValue(param.value);
}

// Picks the button for a recorded value and falls back in two steps: a value outside 0 to 2 is
// taken as 0, and an id the group does not hold gives its first button. A value of 3 thus ends at
// button 0, and an empty group is left alone. Just the button is blocked here; the group sends
// toggle signals of its own, so callers block it themselves.
void checkAntiFlickerButton(QButtonGroup *group, int value)
{
    const int id = value >= 0 && value <= 2 ? value : 0;
    QAbstractButton *button = group->button(id);
    if (!button && !group->buttons().isEmpty())
        button = group->buttons().first();
    if (button) {
        const QSignalBlocker blocker(button);
        button->setChecked(true);
    }
}

} // namespace

// What each automatic mode works on: its control, its widgets, its bookkeeping and its device read.
struct MainWindow::AutoModeBinding {
    using Getter = bool (UvcCameraManager::*)(int *, bool *, int *, int *, int *, int *, bool *, bool *);

    int effectId = 0;
    const char *proc = "";
    ToggleSwitch *autoSwitch = nullptr;
    QLabel *row = nullptr;
    QToolButton *resetButton = nullptr;
    CustomAdjustCameraCard *mainCard = nullptr;
    // Points at the window's counter for this mode, so an increase made through one binding is
    // seen through those built later.
    qint64 *serial = nullptr;
    // Names the camera and format of the trial begun last. It stops a second trial for the same
    // pair and lets a delayed step notice that its own trial is out of date.
    QString *checkKey = nullptr;
    bool *checkPending = nullptr;
    Getter getter = nullptr;
    // Only the Hue trial runs while the camera is not ready.
    bool trialNeedsReady = true;
};

// Built anew on each call, so delayed steps keep just the mode number and pick up the widgets as
// they are by then. The lists below are matched to the fields by position, so a field added or
// moved in the struct has to be added or moved in all four.
MainWindow::AutoModeBinding MainWindow::autoModeBinding(int mode)
{
    AutoModeBinding b;
    switch (mode) {
    case HueMode:
        b = {CameraEffectId::Hue, "Hue", m_hueAutoSwitch, m_hueRow, m_hueResetButton, m_hueCard, &m_hueAutoToggleSeq,
             &m_hueAutoCheckKey, &m_hueAutoCheckPending, &UvcCameraManager::getHueWithAuto, false};
        break;
    case ExposureMode:
        b = {CameraEffectId::Exposure, "Exposure", m_exposureAutoSwitch, m_exposureRow, m_exposureResetButton,
             m_exposureCard, &m_exposureAutoToggleSeq, &m_exposureAutoCheckKey, &m_exposureAutoCheckPending,
             &UvcCameraManager::getExposureWithAuto, true};
        break;
    case WhiteBalanceMode:
        b = {CameraEffectId::WhiteBalance, "WhiteBalance", m_whiteBalanceAutoSwitch, m_whiteBalanceRow,
             m_whiteBalanceResetButton, m_whiteBalanceCard, &m_whiteBalanceAutoToggleSeq, &m_whiteBalanceAutoCheckKey,
             &m_whiteBalanceAutoCheckPending, &UvcCameraManager::getWhiteBalanceWithAuto, true};
        break;
    default:
        b = {CameraEffectId::Focus, "Focus", m_focusAutoSwitch, m_focusRow, m_focusResetButton, m_focusCard,
             &m_focusAutoToggleSeq, &m_focusAutoCheckKey, &m_focusAutoCheckPending, &UvcCameraManager::getFocusWithAuto,
             true};
        break;
    }
    return b;
}

// ---- group resets and anti-flicker -----------------------------------------------------------

void MainWindow::onImageGroupResetClicked()
{
    // The reset goes out as the card's own signal and the work is left to whatever listens to it;
    // this function itself changes neither the card's value nor the scene.
    for (CustomAdjustCameraCard *card : {m_brightnessCard, m_contrastCard, m_sharpnessCard, m_saturationCard, m_gammaCard}) {
        if (card)
            emit card->resetEvent(false);
    }
}

void MainWindow::onHueGroupResetClicked()
{
    if (m_hueCard)
        emit m_hueCard->resetEvent(false);
}

void MainWindow::onExposureGroupResetClicked()
{
    for (CustomAdjustCameraCard *card :
         {m_exposureCard, m_kmCard, m_gainCard, m_isoCard, m_backlightCompensationCard, m_ajCard}) {
        if (card)
            emit card->resetEvent(false);
    }
}

void MainWindow::onWhiteBalanceGroupResetClicked()
{
    for (CustomAdjustCameraCard *card : {m_whiteBalanceCard, m_awbCard, m_redCard, m_blueCard}) {
        if (card)
            emit card->resetEvent(false);
    }
}

void MainWindow::onFocusGroupResetClicked()
{
    if (m_focusCard)
        emit m_focusCard->resetEvent(false);
}

void MainWindow::onPowerLineFrequencyClicked(int id)
{
    if (id < 0 || id > 2)
        return;
    // Anti-flicker is written at once on this thread: it is one quick request, and the camera
    // should follow the click even before it reports ready.
    m_cameraManager.setPowerLineFrequency(id);
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return;
    QList<UvcXuParam> &params = m_scenes[m_currentSceneIndex].uvcXuData;
    for (UvcXuParam &param : params) {
        if (param.proc == "PowerLineFrequency") {
            param.value = id;
            return;
        }
    }
    // A record without the entry gets a full one. The support flag matters: showSceneEntry enables
    // the buttons when manual or automatic support is set, so without it they would be locked the
    // next time this scene is shown.
    UvcXuParam entry;
    entry.type = "VideoProcAmp";
    entry.proc = "PowerLineFrequency";
    entry.value = id;
    entry.min = 0;
    entry.max = 2;
    entry.step = 1;
    entry.defaultVal = 0;
    entry.autoMode = false;
    entry.isXu = false;
    entry.supportAuto = false;
    entry.supportManual = true;
    entry.present = true;
    params.append(entry);
}

// ---- automatic-mode switches -----------------------------------------------------------------

void MainWindow::onHueAutoToggled(bool on)
{
    onAutoModeToggled(HueMode, on);
}

void MainWindow::onExposureAutoToggled(bool on)
{
    onAutoModeToggled(ExposureMode, on);
}

void MainWindow::onWhiteBalanceAutoToggled(bool on)
{
    onAutoModeToggled(WhiteBalanceMode, on);
}

void MainWindow::onFocusAutoToggled(bool on)
{
    onAutoModeToggled(FocusMode, on);
}

// Handles a switch in three stages: the manual controls are locked or released, the request goes
// out, and then either the follower values are sent or a check is scheduled. The cards change
// before the camera has answered; verifyAutoModeEntered takes that back if the camera does not
// follow.
void MainWindow::onAutoModeToggled(int mode, bool checked)
{
    const AutoModeBinding b = autoModeBinding(mode);
    enableCards({b.mainCard}, !checked);
    enableWidget(b.resetButton, !checked);
    if (mode == ExposureMode) {
        enableCards({m_kmCard, m_gainCard, m_isoCard, m_ajCard}, m_xuAvailable && !checked);
        enableCards({m_backlightCompensationCard}, m_backlightCompensationSupported && !checked);
    } else if (mode == WhiteBalanceMode) {
        enableCards({m_awbCard, m_redCard, m_blueCard}, m_xuAvailable && !checked);
    }

    // Before the scene file has been read there is no scene to take values from; the panel still
    // follows the switch, but nothing is sent.
    const int sceneIndex = m_currentSceneIndex;
    const bool haveScene = sceneIndex >= 0 && sceneIndex < m_scenes.size();
    const SceneData empty;
    const SceneData &scene = haveScene ? m_scenes[sceneIndex] : empty;
    const int value = valueOf(scene, b.proc);
    // Raised on switching off as well as on, which outdates a check still waiting. After on, off,
    // on with serials 5, 6 and 7, the check for 5 does nothing and the one for 7 decides.
    const qint64 serial = ++*b.serial;

    // Sent ahead of the followers below, so the return to manual mode is requested before the
    // values that depend on it.
    if (m_cameraReady && haveScene)
        dispatchEffect({b.effectId, value, checked});

    if (!checked) {
        // Back in manual mode, the camera takes the scene's own values of the controls that
        // automatic exposure or white balance had been choosing.
        struct Follower {
            int effectId;
            const char *proc;
        };
        QList<Follower> followers;
        if (mode == ExposureMode)
            followers = {{CameraEffectId::Km, "Km"}, {CameraEffectId::Gain, "Gain"}, {CameraEffectId::ISO, "ISO"}};
        else if (mode == WhiteBalanceMode)
            followers = {{CameraEffectId::Red, "Red"}, {CameraEffectId::Blue, "Blue"}, {CameraEffectId::AWB, "AWB"}};
        if (m_xuAvailable && haveScene) {
            for (const Follower &f : followers) {
                if (m_cameraReady)
                    dispatchEffect({f.effectId, valueOf(scene, f.proc), false});
            }
        }
        return;
    }
    // The window is the timer's context, so the call is dropped if the window is destroyed first.
    // Scene index and value are copied because the current scene may change within the 900 ms.
    QTimer::singleShot(kAutoVerifyDelayMs, this,
                       [this, mode, sceneIndex, serial, value] { verifyAutoModeEntered(mode, sceneIndex, serial, value); });
}

// Asks the camera whether it really went into automatic mode. If it says no, this undoes what
// onAutoModeToggled did: the switch goes off, the manual cards become usable again, and the value
// captured at the click is sent with the automatic flag cleared.
void MainWindow::verifyAutoModeEntered(int mode, int sceneIndex, qint64 serial, int sceneValue)
{
    const AutoModeBinding b = autoModeBinding(mode);
    // A newer change of the switch, or another scene, has the last word.
    if (*b.serial != serial || m_currentSceneIndex != sceneIndex)
        return;
    if (!b.autoSwitch || !b.autoSwitch->isChecked())
        return;
    int value = 0, min = 0, max = 0, step = 0, defaultVal = 0;
    // The mode starts as true, so a read that leaves it untouched does not count as a refusal.
    bool autoMode = true, supportAuto = false, supportManual = false;
    const bool read =
        (m_cameraManager.*b.getter)(&value, &autoMode, &min, &max, &step, &defaultVal, &supportAuto, &supportManual);
    // A read that fails proves nothing; the switch stays as the user left it.
    if (!read || autoMode)
        return;

    qWarning().noquote() << QStringLiteral("[auto] %1: 设备未进入 auto, 已恢复手动").arg(QLatin1String(b.proc));
    setSwitchSilently(b.autoSwitch, false, b.autoSwitch->isClickable(), b.autoSwitch->isEnabled());
    enableCards({b.mainCard}, true);
    enableWidget(b.resetButton, true);
    if (mode == ExposureMode && m_xuAvailable) {
        enableCards({m_kmCard, m_gainCard, m_isoCard, m_ajCard}, true);
        enableCards({m_backlightCompensationCard}, m_backlightCompensationSupported);
    } else if (mode == WhiteBalanceMode && m_xuAvailable) {
        enableCards({m_awbCard, m_redCard, m_blueCard}, true);
    }
    if (m_cameraReady && sceneIndex < m_scenes.size())
        dispatchEffect({b.effectId, sceneValue, false});
}

// ---- automatic-mode trial --------------------------------------------------------------------

void MainWindow::showTrialOutcome(int mode, bool manual)
{
    // Sets the manual controls after a trial, where manual tells whether the record allows manual
    // use. With an extension unit the state goes to the group of cards that stands in for the
    // standard one; without it, to the standard card. Hue leaves through the default case before
    // the reset button is touched, because the callers treat it separately.
    const AutoModeBinding b = autoModeBinding(mode);
    switch (mode) {
    case ExposureMode:
        if (m_xuAvailable)
            enableCards({m_kmCard, m_gainCard, m_isoCard, m_backlightCompensationCard, m_ajCard}, manual);
        else
            enableCards({m_exposureCard}, manual);
        break;
    case WhiteBalanceMode:
        if (m_xuAvailable)
            enableCards({m_awbCard, m_redCard, m_blueCard}, manual);
        else
            enableCards({m_whiteBalanceCard}, manual);
        break;
    case FocusMode:
        enableCards({m_focusCard}, manual);
        break;
    default:
        return;
    }
    enableWidget(b.resetButton, manual);
}

// First half of a trial, 600 ms after the panel was filled: it reads the control and, if the
// camera offers automatic mode, requests it. finishAutoModeTrial looks at the result 900 ms later,
// so a full trial takes about 1.5 seconds. Without automatic support, or when the read fails, the
// trial ends here with the switch disabled.
void MainWindow::runAutoModeTrial(int mode, const QString &key, int value, bool manual)
{
    const AutoModeBinding b = autoModeBinding(mode);
    if (*b.checkKey != key) {
        *b.checkPending = false;
        return;
    }
    int current = 0, min = 0, max = 0, step = 0, defaultVal = 0;
    bool autoMode = false, supportAuto = false, supportManual = false;
    const bool read =
        (m_cameraManager.*b.getter)(&current, &autoMode, &min, &max, &step, &defaultVal, &supportAuto, &supportManual);
    if (read && supportAuto) {
        // A camera already in automatic mode needs no request, and one that is not ready gets
        // none; the second look is scheduled in these cases too.
        if (!autoMode && m_cameraReady)
            dispatchEffect({b.effectId, value, true});
        QTimer::singleShot(kAutoVerifyDelayMs, this,
                           [this, mode, key, value, manual] { finishAutoModeTrial(mode, key, value, manual); });
        return;
    }
    setSwitchSilently(b.autoSwitch, false, false, false);
    // Hue becomes usable whatever the record says of manual support, while the other modes follow
    // the manual argument.
    if (mode == HueMode) {
        enableCards({m_hueCard}, true);
        enableWidget(m_hueResetButton, true);
    } else {
        showTrialOutcome(mode, manual);
    }
    *b.checkPending = false;
}

// Second half of a trial. If the camera now reports automatic mode, the switch stays off but takes
// its usable state from the reported support; otherwise it is disabled. A failed read counts
// against automatic mode here, whereas verifyAutoModeEntered lets it pass.
void MainWindow::finishAutoModeTrial(int mode, const QString &key, int value, bool manual)
{
    const AutoModeBinding b = autoModeBinding(mode);
    if (*b.checkKey != key) {
        *b.checkPending = false;
        return;
    }
    int current = 0, min = 0, max = 0, step = 0, defaultVal = 0;
    bool autoMode = false, supportAuto = false, supportManual = false;
    const bool read =
        (m_cameraManager.*b.getter)(&current, &autoMode, &min, &max, &step, &defaultVal, &supportAuto, &supportManual);
    if (read && autoMode) {
        setSwitchSilently(b.autoSwitch, false, supportAuto, supportAuto);
    } else {
        setSwitchSilently(b.autoSwitch, false, false, false);
        if (mode == HueMode) {
            enableCards({m_hueCard}, true);
            enableWidget(m_hueResetButton, true);
        }
    }
    if (mode != HueMode)
        showTrialOutcome(mode, manual);
    // The trial leaves the camera as the scene wants it: in manual mode with the scene's value.
    if (m_cameraReady)
        dispatchEffect({b.effectId, value, false});
    *b.checkPending = false;
}

// ---- scene display ---------------------------------------------------------------------------

void MainWindow::showProbeOnPanel(const SceneData &probe)
{
    SceneData shown = probe;
    shown.valid = false;
    shown.name.clear();
    // isVisibleTo leaves out whether the window itself is on screen, so a hidden window does not
    // make the preview look switched off.
    shown.devicePreview = m_previewPanel ? m_previewPanel->isVisibleTo(this) : true;
    if (const SceneData *current = currentLiveScene()) {
        const SceneData &live = *current;
        shown.recordWithAudio = live.recordWithAudio;
        // The camera knows nothing of how its picture is turned or mirrored: a probe would put
        // the preview back upright behind the user's back while the live record, which the next
        // format change and a new scene take, still says otherwise.
        shown.rotateAngle = live.rotateAngle;
        shown.hMirror = live.hMirror;
        shown.vMirror = live.vMirror;
    }
    updateUIFromSceneData(shown);
}

// Fills the panel from a record. The order matters: visibility and usable state are settled first,
// and the entries are filled in afterwards. The record need not be the stored one, as with a
// probe; updateMicLevelState at the end reads the stored current scene instead, and the format
// step tests that one too.
void MainWindow::updateUIFromSceneData(const SceneData &scene)
{
    using namespace ControlLookup;
    auto supported = [&scene](std::string_view proc) { return hasControl(scene, proc); };

    // 1. Anti-flicker row: a record without the entry still shows it when the camera has it.
    bool antiFlicker = supported("PowerLineFrequency");
    // Three sources are asked in turn until one says yes: the record, the camera's support value,
    // and a read of the setting itself. The values read are thrown away; just the success counts.
    if (!antiFlicker) {
        antiFlicker = m_cameraManager.getPowerLineFrequencySupport() != 0;
        if (!antiFlicker) {
            int value = 0, min = 0, max = 0, step = 0, defaultVal = 0;
            bool supportAuto = false, supportManual = false;
            antiFlicker = m_cameraManager.getPowerLineFrequency(&value, &min, &max, &step, &defaultVal, &supportAuto,
                                                                &supportManual);
        }
    }
    for (QWidget *widget : {static_cast<QWidget *>(m_antiFlickerRow), static_cast<QWidget *>(m_antiFlickerLabel),
                            static_cast<QWidget *>(m_antiFlickerFrame)})
        showWidget(widget, antiFlicker);
    for (QToolButton *button : m_antiFlickerButtons)
        showWidget(button, antiFlicker);

    // 2. Plain cards.
    const struct {
        CustomAdjustCameraCard *card;
        const char *proc;
    } plainCards[] = {
        {m_brightnessCard, "Brightness"}, {m_contrastCard, "Contrast"},
        {m_sharpnessCard, "Sharpness"},   {m_saturationCard, "Saturation"},
        {m_gammaCard, "Gamma"},           {m_backlightCompensationCard, "BacklightCompensation"},
        {m_hueCard, "Hue"},
    };
    for (const auto &row : plainCards)
        showWidget(row.card, supported(row.proc));

    // 3. Automatic-mode rows. The extension unit's own controls stand in for the standard
    //    exposure and white-balance cards.
    for (int mode : kAutoModes) {
        const AutoModeBinding b = autoModeBinding(mode);
        const bool rowShown = controlSupportsAuto(scene, b.proc);
        showWidget(b.row, rowShown);
        showWidget(b.autoSwitch, rowShown);
        showWidget(b.resetButton, rowShown);
    }
    showWidget(m_exposureCard, !m_xuAvailable && supported("Exposure"));
    showWidget(m_whiteBalanceCard, !m_xuAvailable && supported("WhiteBalance"));
    showWidget(m_focusCard, supported("Focus"));

    // 4. A new camera may run Hue automatically where the last one could not: try it afresh.
    const QString deviceKey = QStringLiteral("%1|%2|%3")
                                  .arg(scene.devicePid)
                                  .arg(scene.deviceVid)
                                  .arg(QString::fromStdString(scene.devicePath));
    // Clearing both leaves step 5 free to start a Hue trial in this same pass: an empty key
    // matches no trial key, and a trial still marked as pending would block it.
    if (!deviceKey.isEmpty() && deviceKey != m_autoMemoDeviceKey) {
        m_autoMemoDeviceKey = deviceKey;
        m_hueAutoCheckKey.clear();
        m_hueAutoCheckPending = false;
    }

    // 5. Switches, the cards they govern, and the once-per-camera-and-format trial.
    const QString trialKey = deviceKey + QLatin1Char('|') + QString::fromStdString(scene.deviceResolution);
    for (int mode : kAutoModes) {
        const AutoModeBinding b = autoModeBinding(mode);
        const bool canAuto = controlSupportsAuto(scene, b.proc);
        const bool on = controlAutoOn(scene, b.proc);
        const bool manual = controlSupportsManual(scene, b.proc);
        const bool usable = canAuto && !*b.checkPending;
        setSwitchSilently(b.autoSwitch, on && canAuto && usable, usable, usable);

        // Manual use is closed when the control has automatic mode and the record has it on. A
        // record that says on for a control without automatic support leaves the cards open,
        // provided manual mode is supported.
        const bool manualUsable = manual && !(canAuto && on);
        enableCards({b.mainCard}, manualUsable);
        if (m_xuAvailable) {
            if (mode == ExposureMode)
                enableCards({m_kmCard, m_gainCard, m_isoCard, m_backlightCompensationCard, m_ajCard}, manualUsable);
            else if (mode == WhiteBalanceMode)
                enableCards({m_awbCard, m_redCard, m_blueCard}, manualUsable);
        }
        enableWidget(b.resetButton, manualUsable);

        // A trial needs a switch that is usable and off, a camera that is ready (Hue excepted),
        // and a camera and format other than those tried last; a record with automatic mode on
        // therefore starts none. Key and flag are set before the timer, so filling the panel again
        // within the 600 ms does not start a second one.
        if (b.autoSwitch && b.autoSwitch->isEnabled() && !b.autoSwitch->isChecked() && !*b.checkPending
            && (!b.trialNeedsReady || m_cameraReady) && trialKey != *b.checkKey) {
            *b.checkKey = trialKey;
            *b.checkPending = true;
            setSwitchSilently(b.autoSwitch, false, false, false);
            const int value = valueOf(scene, b.proc);
            QTimer::singleShot(kAutoTrialDelayMs, this, [this, mode, trialKey, value, manual] {
                runAutoModeTrial(mode, trialKey, value, manual);
            });
        }
    }

    // 6. Extension-unit cards.
    const struct {
        CustomAdjustCameraCard *card;
        const char *proc;
    } xuCards[] = {
        {m_kmCard, "Km"}, {m_isoCard, "ISO"}, {m_ajCard, "Aj"}, {m_awbCard, "AWB"}, {m_redCard, "Red"}, {m_blueCard, "Blue"},
    };
    for (const auto &row : xuCards)
        showWidget(row.card, m_xuAvailable && supported(row.proc));

    // 7. PTZ: pan and tilt drive the camera; zoom alone pans the picture digitally.
    showPtzForScene(scene);

    // 8. Capture format of an active scene. Showing or applying a record does not switch the
    // camera's format (a reset keeps it, a scene's format is taken when the camera opens), so the
    // list shows the format the camera runs; the record's, at the rate the camera prefers for its
    // size, only while no stream is open to say.
    if (m_sceneActive && m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size()
        && m_scenes[m_currentSceneIndex].valid && m_formatCombo) {
        const QSignalBlocker blocker(m_formatCombo);
        // A negative result leaves the list as it is; passed on to the combo box, -1 would clear
        // the selection.
        int item = -1;
        if (!m_cameraManager.currentCameraFormat().isNull()) {
            item = runningFormatItem();
        } else {
            QString format = QString::fromStdString(scene.deviceResolution).trimmed();
            int width = 0, height = 0, fps = 0;
            if (parseResolutionFps(format, width, height, fps))
                format = formatResolutionFps(width, height, rateForStoredFormat(width, height, fps));
            item = findComboIndexByData(m_formatCombo, format);
        }
        if (item >= 0)
            m_formatCombo->setCurrentIndex(item);
    }

    // 9.
    armFormatSyncFrameHook();

    // 10. Anti-flicker starts from "off" and unusable; the record's entry below says otherwise.
    if (m_antiFlickerGroup) {
        const QSignalBlocker blocker(m_antiFlickerGroup);
        checkAntiFlickerButton(m_antiFlickerGroup, 0);
        for (QAbstractButton *button : m_antiFlickerGroup->buttons())
            button->setEnabled(false);
    }

    // 11. Values.
    for (const UvcXuParam &param : scene.uvcXuData)
        showSceneEntry(param);

    // 12. Rotation and mirroring only reach the preview.
    m_cameraManager.setRotation(scene.rotateAngle);
    m_cameraManager.setMirrorH(scene.hMirror);
    m_cameraManager.setMirrorV(scene.vMirror);
    if (m_flipHorizontalButton)
        m_flipHorizontalButton->setIcon(QIcon(scene.hMirror ? QStringLiteral(":/res/picture/flip_horizontally_select.png")
                                                            : QStringLiteral(":/res/picture/flip_horizontally.png")));
    if (m_flipVerticalButton)
        m_flipVerticalButton->setIcon(QIcon(scene.vMirror ? QStringLiteral(":/res/picture/flip_vertically_select.png")
                                                          : QStringLiteral(":/res/picture/flip_vertically.png")));

    // 13.
    if (m_previewSwitch) {
        const QSignalBlocker blocker(m_previewSwitch);
        m_previewSwitch->setChecked(scene.devicePreview);
    }

    // 14.
    if (m_micButton) {
        // The object name serves as a style sheet selector, and Qt does not look at it again by
        // itself after a change; unpolish and polish make the new look appear.
        m_micButton->setObjectName(scene.recordWithAudio ? QStringLiteral("selected") : QStringLiteral("normal"));
        m_micButton->style()->unpolish(m_micButton);
        m_micButton->style()->polish(m_micButton);
    }

    // 15.
    updateMicLevelState();
}

// Chooses how the joystick works. With manual Pan and Tilt and at least one axis that can move, it
// drives the camera; failing that, manual Zoom turns on panorama mode, where the video widget
// shifts the picture; with neither, the stick is disabled. The choice is kept in m_ptzMode and
// m_panoramaMode, of which at most one is true.
void MainWindow::showPtzForScene(const SceneData &scene)
{
    using namespace ControlLookup;
    const UvcXuParam *pan = findLast(scene, "Pan");
    const UvcXuParam *tilt = findLast(scene, "Tilt");
    const int panMin = pan ? pan->min : 0;
    const int panMax = pan ? pan->max : 0;
    const int tiltMin = tilt ? tilt->min : 0;
    const int tiltMax = tilt ? tilt->max : 0;
    // Support of either kind is enough to show the panel, while using it takes manual support, so
    // Pan and Tilt with automatic support alone show position buttons that are disabled.
    const bool panSupported = pan && (pan->supportAuto || pan->supportManual);
    const bool tiltSupported = tilt && (tilt->supportAuto || tilt->supportManual);
    // Axes that both cannot move are no PTZ, whatever they claim to support.
    const bool axesFixed = panMin == panMax && tiltMin == tiltMax;
    // One moving axis suffices: pan from -100 to 100 with tilt fixed at 0 still counts as PTZ, as
    // long as both entries report support.
    const bool ptzSupported = panSupported && tiltSupported && !axesFixed;
    const bool zoomSupported = hasControl(scene, "Zoom");

    if (m_tabWidget && m_tabWidget->tabBar()) {
        const int ptzTab = m_ptzPage ? m_tabWidget->indexOf(m_ptzPage) : -1;
        if (ptzTab >= 0) {
            const bool shown = ptzSupported || zoomSupported;
            // Hiding the current tab moves the tab widget on to a neighbour; the picture tab is
            // the one to land on.
            const bool wasCurrent = m_tabWidget->currentIndex() == ptzTab;
            m_tabWidget->setTabVisible(ptzTab, shown);
            if (!shown && wasCurrent)
                m_tabWidget->setCurrentIndex(0);
        }
        const int settingsTab = m_settingsPage ? m_tabWidget->indexOf(m_settingsPage) : -1;
        if (settingsTab >= 0)
            m_tabWidget->setTabVisible(settingsTab, true);
        m_tabWidget->tabBar()->update();
        m_tabWidget->updateGeometry();
    }

    if (m_joystick)
        m_joystick->setRanges(panMin, panMax, tiltMin, tiltMax);

    const UvcXuParam *zoom = ControlLookup::find(scene, "Zoom");
    const bool zoomManual = zoom && zoom->supportManual;
    const bool deviceMode = controlSupportsManual(scene, "Pan") && controlSupportsManual(scene, "Tilt") && !axesFixed;

    // Read before the flags are overwritten. The preview path is updated when the joystick goes
    // from unused to used or back; a change from camera PTZ to panorama leaves both sides true and
    // does not trigger it.
    const bool wasActive = m_ptzMode || m_panoramaMode;
    m_ptzMode = deviceMode;
    m_panoramaMode = !deviceMode && zoomManual;
    const bool nowActive = deviceMode || m_panoramaMode;

    if (m_videoWidget) {
        m_videoWidget->setPanoramaMode(m_panoramaMode);
        if (m_panoramaMode)
            m_videoWidget->setPanoramaOffset(m_panoramaOffsetX, m_panoramaOffsetY);
        else
            m_videoWidget->resetPanoramaOffset();
    }
    // Leaving panorama mode forgets the shift, so the next use starts from zero; going from one
    // panorama scene to another keeps it.
    if (!m_panoramaMode) {
        m_panoramaPanPercent = 0;
        m_panoramaTiltPercent = 0;
        m_panoramaOffsetX = 0.0;
        m_panoramaOffsetY = 0.0;
    }

    // A stick held while the scene changes must not go on moving the new one, so the repeat timer
    // and the leftover movement are cleared whichever mode follows.
    if (m_joystickRepeatTimer)
        m_joystickRepeatTimer->stop();
    m_joystickX = 0.0;
    m_joystickY = 0.0;
    m_panCarry = 0.0;
    m_tiltCarry = 0.0;
    if (wasActive != nowActive)
        updatePreviewPath();

    showWidget(m_joystickPanel, ptzSupported || zoomSupported);
    showWidget(m_ptzPositionPanel, ptzSupported);
    showWidget(m_zoomRow, zoomSupported);
    showWidget(m_zoomPresetRow, zoomSupported);

    enableWidget(m_joystick, nowActive);
    for (QPushButton *button : m_ptzPositionButtons)
        enableWidget(button, deviceMode);
    enableWidget(m_ptzPositionResetButton, deviceMode);
    for (QWidget *widget : std::initializer_list<QWidget *>{m_zoomSlider, m_zoomMinusButton, m_zoomPlusButton, m_zoomLabel,
                                                            m_ptzResetButton, m_zoomNearButton, m_zoomMidButton,
                                                            m_zoomFarButton})
        enableWidget(widget, zoomManual);

    if (deviceMode) {
        selectPtzPreset(scene.curPosIndex);
        if (m_joystick)
            m_joystick->resetKnob();
    } else if (m_joystick) {
        // These replace the ranges set from Pan and Tilt above. In panorama mode the stick spans
        // -100 to 100 on both axes whatever the record holds; the zero ranges of the last case
        // leave it no travel.
        if (m_panoramaMode)
            m_joystick->setRanges(-100, 100, -100, 100);
        else
            m_joystick->setRanges(0, 0, 0, 0);
        m_joystick->resetKnob();
    }
}

// Puts one recorded entry on its widgets, picked by name. Entries come in record order, so of two
// with the same name the later one stays on show, in line with findLast. A name without a match,
// such as Pan or Tilt, changes nothing here; showPtzForScene deals with those two. Widgets are
// blocked while they are filled, so the values are not taken for input by the user.
void MainWindow::showSceneEntry(const UvcXuParam &param)
{
    const std::string &proc = param.proc;
    if (proc == "PowerLineFrequency") {
        if (m_antiFlickerGroup) {
            const QSignalBlocker blocker(m_antiFlickerGroup);
            checkAntiFlickerButton(m_antiFlickerGroup, param.value);
            for (QAbstractButton *button : m_antiFlickerGroup->buttons())
                button->setEnabled(param.supportManual || param.supportAuto);
        }
        return;
    }
    if (proc == "Zoom") {
        if (m_zoomSlider) {
            const QSignalBlocker blocker(m_zoomSlider);
            m_zoomSlider->setMinimum(param.min);
            m_zoomSlider->setMaximum(param.max);
            m_zoomSlider->setValue(param.value);
        }
        if (m_videoWidget)
            m_videoWidget->setPanoramaZoom(param.min, param.max, param.value);
        return;
    }
    if (proc == "Km") {
        if (CustomAdjustCameraCard *card = m_kmCard) {
            const QSignalBlocker blocker(card);
            // The card moves along positions in the shutter table, not along the stored numbers,
            // so both limits are converted first and the list is built to match them.
            const int first = ShutterTable::storedToIndex(param.min);
            const int last = ShutterTable::storedToIndex(param.max);
            card->setMinimum(first);
            card->setMaximum(last);
            card->setComboItems(CardComboText::shutterItems(first, last));
            const int index = exposureToShutterIndex(param.value);
            card->setValue(index);
            card->setComboCurrentText(CardComboText::shutterText(index));
        }
        return;
    }
    // Cards with a combo of numbers: Gain in steps of one, ISO and colour temperature in the
    // entry's own steps.
    const struct {
        const char *proc;
        CustomAdjustCameraCard *card;
        bool ownStep;
        const char *suffix;
    } comboCards[] = {
        {"Gain", m_gainCard, false, ""},
        {"ISO", m_isoCard, true, ""},
        {"AWB", m_awbCard, true, "K"},
    };
    for (const auto &row : comboCards) {
        if (proc != row.proc)
            continue;
        if (CustomAdjustCameraCard *card = row.card) {
            const QSignalBlocker blocker(card);
            const QString suffix = QLatin1String(row.suffix);
            card->setMinimum(param.min);
            card->setMaximum(param.max);
            // Gain leaves the card's step untouched and lists its numbers in ones; an AWB entry
            // with a step of 100 sets the card to 100 and lists in hundreds, with K as the suffix.
            if (row.ownStep)
                card->setSingleStep(param.step);
            card->setComboItems(CardComboText::steppedItems(param.min, param.max, row.ownStep ? param.step : 1, suffix));
            card->setValue(param.value);
            card->setComboCurrentText(CardComboText::steppedText(param.value, suffix));
        }
        return;
    }
    for (int mode : kAutoModes) {
        const AutoModeBinding b = autoModeBinding(mode);
        if (proc != b.proc)
            continue;
        if (b.autoSwitch) {
            // Just the checked state is set; whether the switch can be used was settled in step 5
            // of updateUIFromSceneData.
            const QSignalBlocker blocker(b.autoSwitch);
            b.autoSwitch->setChecked(param.autoMode);
        }
        setCardRangeAndValue(b.mainCard, param);
        return;
    }
    const struct {
        const char *proc;
        CustomAdjustCameraCard *card;
    } plainCards[] = {
        {"Brightness", m_brightnessCard},
        {"Contrast", m_contrastCard},
        {"Sharpness", m_sharpnessCard},
        {"Gamma", m_gammaCard},
        {"BacklightCompensation", m_backlightCompensationCard},
        {"Aj", m_ajCard},
        {"Red", m_redCard},
        {"Blue", m_blueCard},
        {"Saturation", m_saturationCard},
    };
    // The remaining cards need no more than a range and a value. Filling a card does not show it,
    // as visibility was decided before the entries are read.
    for (const auto &row : plainCards) {
        if (proc != row.proc)
            continue;
        setCardRangeAndValue(row.card, param);
        if (proc == "Saturation")
            qDebug() << "[调试]: 饱和度值:" << param.value;
        return;
    }
}
