/*
 * Turns preview drags, stick callbacks, zoom controls and preset buttons into pan, tilt and zoom
 * requests for the camera, or into an offset of the panorama view. A drag sets a shared stick
 * deflection and starts a repeating timer; each tick then converts that deflection into whole
 * device steps or an offset change. Stick motion goes straight to dispatchEffect, while zoom and
 * presets pass through the throttle behind submitEffect. The selected preset is held in the object
 * names of the four position buttons, and stored positions live in the current scene.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/EffectThrottle.h"
#include "video/CameraVideoWidget.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"
#include "widgets/RoundedMessageBox.h"

#include <QDebug>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Below this deflection on both axes the stick counts as released.
constexpr double kJoystickDeadZone = 0.02;
// Full deflection sweeps a quarter of an axis per second, but never slower than this many
// device units per second, so that narrow ranges still move.
constexpr double kMinUnitsPerSecond = 10.0;
// A drag across this fraction of the preview gives full deflection.
constexpr double kDragGain = 4.0;

// The first entry with a matching name wins. The result points into the scene's own list, so it
// must not be kept once that list may change.
const UvcXuParam *findEntry(const SceneData &scene, const char *proc)
{
    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (entry.proc == proc)
            return &entry;
    }
    return nullptr;
}

// 40000 becomes 32767 here, where a bare cast would wrap it to -25536.
qint16 saturateToInt16(int value)
{
    return qint16(std::clamp(value, int(std::numeric_limits<qint16>::min()), int(std::numeric_limits<qint16>::max())));
}

// Qt matches style sheet rules on the object name when it polishes a widget, so a renamed button
// keeps its old look until this runs.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// Null when the index is negative or past the end, so callers must check. The pointer reaches into
// m_scenes and goes stale if that list is rebuilt.
SceneData *MainWindow::currentLiveScene()
{
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return nullptr;
    return &m_scenes[m_currentSceneIndex];
}

const SceneData *MainWindow::currentLiveScene() const
{
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return nullptr;
    return &m_scenes[m_currentSceneIndex];
}

// Looks for the name that selectPtzPreset puts on a button, and returns -1 when no button carries
// it.
int MainWindow::selectedPtzPosition() const
{
    for (int i = 0; i < 4; ++i) {
        if (m_ptzPositionButtons[i] && m_ptzPositionButtons[i]->objectName() == QLatin1String("select"))
            return i;
    }
    return -1;
}

// Integrates speed over time. With a range of -100 to 100, full deflection gives 200 * 0.25 = 50
// units per second; a range of 20 would give 5, so the floor of 10 applies.
void MainWindow::onJoystickTick()
{
    // Dropping the remainders keeps a fraction left from this gesture out of the next one.
    if (std::abs(m_joystickX) < kJoystickDeadZone && std::abs(m_joystickY) < kJoystickDeadZone) {
        m_joystickRepeatTimer->stop();
        m_panCarry = 0.0;
        m_tiltCarry = 0.0;
        return;
    }
    // This is the timer's nominal interval, not measured time, so a late tick moves no further
    // than a punctual one.
    const double dt = m_joystickRepeatTimer->interval() / 1000.0;

    if (m_ptzMode) {
        const SceneData *scene = currentLiveScene();
        if (!scene)
            return;
        const UvcXuParam *pan = findEntry(*scene, "Pan");
        const UvcXuParam *tilt = findEntry(*scene, "Tilt");
        // An empty or reversed range leaves nowhere to move, and std::clamp below needs its lower
        // bound not to exceed its upper one.
        if (!pan || !tilt || pan->min >= pan->max || tilt->min >= tilt->max)
            return;
        const int panMin = pan->min;
        const int panMax = pan->max;
        const int tiltMin = tilt->min;
        const int tiltMax = tilt->max;

        const auto speed = [](int min, int max) {
            // Subtracting as doubles keeps a very wide device range from overflowing int.
            return std::max((double(max) - double(min)) * 0.25, kMinUnitsPerSecond);
        };
        m_panCarry += speed(panMin, panMax) * m_joystickX * dt;
        // Pushing the stick down lowers the tilt.
        m_tiltCarry -= speed(tiltMin, tiltMax) * m_joystickY * dt;

        // The device takes whole units, so the fraction is carried over. A carry of 1.7 sends 1
        // and keeps 0.7, and -1.7 sends -1 and keeps -0.7; a slight deflection thus still moves
        // after several ticks.
        const int dPan = int(std::trunc(m_panCarry));
        const int dTilt = int(std::trunc(m_tiltCarry));
        if (dPan == 0 && dTilt == 0)
            return;
        m_panCarry -= dPan;
        m_tiltCarry -= dTilt;

        const int curPan = sceneParamValue(QStringLiteral("CameraControl"), QStringLiteral("Pan"));
        const int curTilt = sceneParamValue(QStringLiteral("CameraControl"), QStringLiteral("Tilt"));
        // The sum is formed in 64 bits so that it cannot overflow before it is clamped.
        const int newPan = int(std::clamp<qint64>(qint64(curPan) + dPan, panMin, panMax));
        const int newTilt = int(std::clamp<qint64>(qint64(curTilt) + dTilt, tiltMin, tiltMax));

        // Held against a limit, motion must not build up and burst out when the stick turns.
        if ((newPan == panMax && dPan > 0) || (newPan == panMin && dPan < 0))
            m_panCarry = 0.0;
        if ((newTilt == tiltMax && dTilt > 0) || (newTilt == tiltMin && dTilt < 0))
            m_tiltCarry = 0.0;

        // Straight to dispatch: its one-write-in-flight rule already keeps only the newest value.
        if (newPan != curPan && m_cameraReady)
            dispatchEffect({CameraEffectId::Pan, newPan, false});
        // Each axis is tested on its own, so pan resting at a limit does not hold back tilt. Steps
        // are already taken out of the carry, so motion made while the camera is not ready is
        // dropped, not saved up.
        if (newTilt != curTilt && m_cameraReady)
            dispatchEffect({CameraEffectId::Tilt, newTilt, false});
        return;
    }

    // PTZ mode has returned by now, so it takes precedence if both flags are set. Full deflection
    // moves the offset by 2.0 per second, which crosses the whole -1 to 1 span in one second.
    if (m_panoramaMode) {
        m_panoramaOffsetX = std::clamp(m_panoramaOffsetX + m_joystickX * 2.0 * dt, -1.0, 1.0);
        m_panoramaOffsetY = std::clamp(m_panoramaOffsetY + m_joystickY * 2.0 * dt, -1.0, 1.0);
        if (m_videoWidget)
            m_videoWidget->setPanoramaOffset(m_panoramaOffsetX, m_panoramaOffsetY);
        return;
    }

    m_joystickRepeatTimer->stop();
}

// Each drag starts from a centred stick, because the deltas that follow add to the deflection.
void MainWindow::onPreviewDragStarted()
{
    if (!m_ptzMode && !m_panoramaMode)
        return;
    m_joystickX = 0.0;
    m_joystickY = 0.0;
    m_panCarry = 0.0;
    m_tiltCarry = 0.0;
    if (m_joystick)
        m_joystick->resetKnob();
}

// Deltas accumulate, so holding the pointer still keeps the motion going. In a viewport 640 wide,
// 16 pixels add 4 * 16 / 640 = 0.1, and 160 pixels reach full deflection.
void MainWindow::onPreviewDragDelta(QPoint deltaPx, QSize viewportSize)
{
    if (!m_ptzMode && !m_panoramaMode)
        return;
    if (viewportSize.width() <= 0 || viewportSize.height() <= 0)
        return;
    m_joystickX = std::clamp(m_joystickX + kDragGain * deltaPx.x() / viewportSize.width(), -1.0, 1.0);
    m_joystickY = std::clamp(m_joystickY + kDragGain * deltaPx.y() / viewportSize.height(), -1.0, 1.0);
    if (m_joystick)
        m_joystick->setKnobPosition(m_joystickX, m_joystickY);
    // Starting a running QTimer restarts its interval, so rapid mouse moves would keep postponing
    // the tick.
    if (!m_joystickRepeatTimer->isActive())
        m_joystickRepeatTimer->start();
}

// Does not test the mode, so deflection and timer are cleared even if the mode was switched off
// during the drag.
void MainWindow::onPreviewDragFinished()
{
    m_joystickX = 0.0;
    m_joystickY = 0.0;
    m_panCarry = 0.0;
    m_tiltCarry = 0.0;
    m_joystickRepeatTimer->stop();
    if (m_joystick)
        m_joystick->resetKnob();
}

// Tilt percent runs opposite to the vertical offset: y = 0.25 gives -25. The widget is not called
// back from here, so its own change does not echo.
void MainWindow::onPanoramaOffsetChanged(double x, double y)
{
    m_panoramaOffsetX = std::clamp(x, -1.0, 1.0);
    m_panoramaOffsetY = std::clamp(y, -1.0, 1.0);
    // lround rounds halves away from zero, as the joystick's own steps expect.
    m_panoramaPanPercent = int(std::lround(100.0 * m_panoramaOffsetX));
    m_panoramaTiltPercent = int(std::lround(-100.0 * m_panoramaOffsetY));
}

void MainWindow::installJoystickCallbacks()
{
    if (!m_joystick)
        return;
    // The mode is read at each call, so callbacks installed once serve both modes. They capture
    // this, so the window must outlive their use.
    m_joystick->setPanGetter([this] {
        return m_panoramaMode ? m_panoramaPanPercent
                              : sceneParamValue(QStringLiteral("CameraControl"), QStringLiteral("Pan"));
    });
    m_joystick->setTiltGetter([this] {
        return m_panoramaMode ? m_panoramaTiltPercent
                              : sceneParamValue(QStringLiteral("CameraControl"), QStringLiteral("Tilt"));
    });
    m_joystick->setPanSetter([this](int value) { setJoystickAxis(CameraEffectId::Pan, value); });
    m_joystick->setTiltSetter([this](int value) { setJoystickAxis(CameraEffectId::Tilt, value); });
}

// In panorama mode the value is a percentage from -100 to 100; otherwise it is in device units and
// goes out without being clamped here.
void MainWindow::setJoystickAxis(int effectId, int value)
{
    if (m_panoramaMode) {
        int &percent = effectId == CameraEffectId::Pan ? m_panoramaPanPercent : m_panoramaTiltPercent;
        percent = std::clamp(value, -100, 100);
        if (m_videoWidget) {
            // The widget takes both axes together, so both are derived again from the percentages.
            // A tilt of 40 becomes a vertical offset of -0.4.
            m_panoramaOffsetX = std::clamp(m_panoramaPanPercent / 100.0, -1.0, 1.0);
            m_panoramaOffsetY = std::clamp(-m_panoramaTiltPercent / 100.0, -1.0, 1.0);
            m_videoWidget->setPanoramaOffset(m_panoramaOffsetX, m_panoramaOffsetY);
        }
        return;
    }
    if (m_cameraReady)
        dispatchEffect({effectId, value, false});
}

void MainWindow::showPanoramaZoom(int value)
{
    if (m_videoWidget)
        m_videoWidget->setPanoramaZoom(m_zoomSlider->minimum(), m_zoomSlider->maximum(), value);
}

void MainWindow::onZoomSliderValueChanged(int value)
{
    submitEffect({CameraEffectId::Zoom, value, false});
    showPanoramaZoom(value);
}

void MainWindow::onZoomMinusClicked()
{
    // The value is read back after being set, so the request carries what the slider really holds.
    m_zoomSlider->setValue(m_zoomSlider->value() - 1);
    submitEffect({CameraEffectId::Zoom, m_zoomSlider->value(), false});
}

void MainWindow::onZoomPlusClicked()
{
    m_zoomSlider->setValue(m_zoomSlider->value() + 1);
    submitEffect({CameraEffectId::Zoom, m_zoomSlider->value(), false});
}

void MainWindow::onZoomResetClicked()
{
    resetParamToDefault(CameraEffectId::Zoom, false);
    // Read after the reset, so the preview follows the position the slider was left in.
    showPanoramaZoom(m_zoomSlider->value());
}

void MainWindow::setZoomValue(int value)
{
    m_zoomSlider->setValue(value);
    submitEffect({CameraEffectId::Zoom, value, false});
    showPanoramaZoom(m_zoomSlider->value());
}

void MainWindow::onZoomMaxClicked()
{
    setZoomValue(m_zoomSlider->maximum());
}

void MainWindow::onZoomMidClicked()
{
    // Integer division drops the half: a range of 0 to 255 gives 127.
    setZoomValue((m_zoomSlider->maximum() + m_zoomSlider->minimum()) / 2);
}

void MainWindow::onZoomMinClicked()
{
    setZoomValue(m_zoomSlider->minimum());
}

// An index outside 0 to 3 deselects all buttons and leaves the three targets at 0.
void MainWindow::selectPtzPreset(int index)
{
    SceneData *scene = currentLiveScene();
    if (!scene)
        return;
    scene->curPosIndex = qint16(index);

    int pan = 0;
    int tilt = 0;
    int zoom = 0;
    // Every name is cleared first, so at most one button is marked and selectedPtzPosition has a
    // single answer.
    for (int i = 0; i < 4; ++i) {
        if (m_ptzPositionButtons[i])
            m_ptzPositionButtons[i]->setObjectName(QStringLiteral("normal"));
    }
    if (index >= 0 && index < 4) {
        if (m_ptzPositionButtons[index])
            m_ptzPositionButtons[index]->setObjectName(QStringLiteral("select"));
        pan = scene->ptzPositions[index].pan;
        tilt = scene->ptzPositions[index].tilt;
        zoom = scene->ptzZoom[index];
        // A position stored before the camera reported its zoom range holds no zoom of it; it
        // keeps the lens where it is.
        if (valueInProbedRange(CameraEffectId::Zoom, zoom) != zoom) {
            // The current zoom is also written back, so the stored position holds a usable value
            // at the next recall.
            zoom = currentZoom();
            scene->ptzZoom[index] = qint16(std::clamp(zoom, -32768, 32767));
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (m_ptzPositionButtons[i])
            repolish(m_ptzPositionButtons[i]);
    }

    // Without a camera the selection and the remembered index still change; just the moves are
    // skipped.
    if (m_cameraReady) {
        submitEffect({CameraEffectId::Pan, pan, false});
        submitEffect({CameraEffectId::Tilt, tilt, false});
        submitEffect({CameraEffectId::Zoom, zoom, false});
    }
}

void MainWindow::onPtzPreset0Clicked()
{
    selectPtzPreset(0);
}

void MainWindow::onPtzPreset1Clicked()
{
    selectPtzPreset(1);
}

void MainWindow::onPtzPreset2Clicked()
{
    selectPtzPreset(2);
}

void MainWindow::onPtzPreset3Clicked()
{
    selectPtzPreset(3);
}

// Does nothing without a live scene or a selected position, and effects other than zoom, pan and
// tilt leave the scene untouched.
void MainWindow::storeIntoSelectedPtzPosition(int effectId, int value)
{
    SceneData *scene = currentLiveScene();
    if (!scene)
        return;
    const int position = selectedPtzPosition();
    if (position < 0)
        return;
    // The file keeps positions as int16; a plug-in or a wide device range may send more, and
    // a wrapped value would send the camera to the far side when the position is recalled.
    const qint16 stored = saturateToInt16(value);
    switch (effectId) {
    case CameraEffectId::Zoom:
        scene->ptzZoom[position] = stored;
        break;
    case CameraEffectId::Pan:
        scene->ptzPositions[position].pan = stored;
        break;
    case CameraEffectId::Tilt:
        scene->ptzPositions[position].tilt = stored;
        break;
    default:
        break;
    }
}

void MainWindow::onPtzResetClicked()
{
    if (!currentLiveScene())
        return;

    QString text;
    if (!m_cameraReady) {
        const int pos = currentLiveScene()->curPosIndex;
        qWarning() << "[PTZ-RESET] 摄像头未连接, 拒绝重置 pos" << pos;
        text = tr("摄像头未连接，请先连接摄像头再重置。");
    } else {
        const int pos = currentLiveScene()->curPosIndex;
        qDebug() << "[PTZ-RESET] >>> 重置 pos =" << pos << "scene =" << m_currentSceneIndex;
        resetParamToDefault(CameraEffectId::Pan, false);
        resetParamToDefault(CameraEffectId::Tilt, false);
        resetParamToDefault(CameraEffectId::Zoom, false);

        // The resets above store into the selected position; with none selected the position the
        // scene remembers still goes back to its defaults.
        SceneData *scene = currentLiveScene();
        // The remembered index may lie outside the four slots, so it is checked before it indexes
        // the arrays.
        if (scene && selectedPtzPosition() < 0 && pos >= 0 && pos < 4) {
            const UvcXuParam *zoomEntry = findEntry(*scene, "Zoom");
            // Zoom falls back to 0 when the scene has no such entry.
            const int zoom = zoomEntry ? zoomEntry->defaultVal : 0;
            scene->ptzPositions[pos].pan = 0;
            scene->ptzPositions[pos].tilt = 0;
            scene->ptzZoom[pos] = saturateToInt16(zoom);
            qDebug() << "[PTZ-RESET] 兜底写 scene pos" << pos << "p/t/z = 0/0/" << zoom;
        }
        qDebug() << "[PTZ-RESET] <<< 重置 pos 完成";
        text = tr("重置完成");
    }
    showRoundedInformation(this, tr("提示"), text, QMessageBox::Ok);
}

// A request made while the camera is not ready or the throttle is absent is discarded, not queued
// for later.
void MainWindow::submitEffect(const CameraEffectRequest &request)
{
    if (m_cameraReady && m_effectThrottle)
        m_effectThrottle->submit(request);
}

void MainWindow::flushEffectThrottle()
{
    if (m_effectThrottle)
        m_effectThrottle->flushNow();
}
