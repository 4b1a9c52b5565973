/*
 * Gives tests a way into the window's private PTZ and scene state, and a fixture that supplies a
 * started window on a simulated camera. A test calls startWindow first, then sets state or calls
 * handlers through ptz(), and checks the result either in the live scene or in the rig's write
 * log. Writes may arrive after the call that caused them, so log checks go through waitFor, or
 * through settle when nothing is expected.
 */
#pragma once

#include "WindowFixture.h"

#include "mainwindow/CameraEffectRequest.h"
#include "platform/sim/SimRig.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QPushButton;

// Reaches the PTZ, scene-slot and device-apply members of the window for these tests.
class PtzSceneTestAccess {
public:
    explicit PtzSceneTestAccess(MainWindow *window) : w(window) {}
    // Not owned: the accessor must not be used after the window is gone.
    MainWindow *w;

    // Returns a reference to the window's own member although the accessor is const, so an
    // assignment changes the window at once and runs none of its handlers. The same holds for the
    // other accessors here that return a reference.
    QList<SceneData> &scenes() const { return w->m_scenes; }
    QList<SceneData> &savedScenes() const { return w->m_savedScenes; }
    // The index is not checked, so the list must hold a scene at the current index. The reference
    // points into the list; fetch it again after anything that replaces, clears or resizes the
    // scenes.
    SceneData &live() const { return w->m_scenes[w->m_currentSceneIndex]; }
    int &currentIndex() const { return w->m_currentSceneIndex; }
    bool &sceneActive() const { return w->m_sceneActive; }
    bool &cameraReady() const { return w->m_cameraReady; }
    bool &ptzMode() const { return w->m_ptzMode; }
    bool &panoramaMode() const { return w->m_panoramaMode; }
    double &joystickX() const { return w->m_joystickX; }
    double &joystickY() const { return w->m_joystickY; }
    double &panCarry() const { return w->m_panCarry; }
    double &tiltCarry() const { return w->m_tiltCarry; }
    double &offsetX() const { return w->m_panoramaOffsetX; }
    double &offsetY() const { return w->m_panoramaOffsetY; }
    int &panPercent() const { return w->m_panoramaPanPercent; }
    int &tiltPercent() const { return w->m_panoramaTiltPercent; }
    bool &initialApplyPending() const { return w->m_initialApplyPending; }
    bool &sceneSwitchBusy() const { return w->m_sceneSwitchBusy; }
    bool &xuAvailable() const { return w->m_xuAvailable; }
    int &reprobeGeneration() const { return w->m_reprobeGeneration; }
    int &beautifyQuality() const { return w->m_beautifyQuality; }
    bool anyEffectOn() const
    {
        return w->m_beautyOn || w->m_filterPresetOn || w->m_filterLutOn || w->m_greenOn || w->m_blurOn || w->m_replaceOn;
    }
    QTimer *repeatTimer() const { return w->m_joystickRepeatTimer; }
    // The index is not checked; the tests use 0 to 3.
    QPushButton *positionButton(int i) const { return w->m_ptzPositionButtons[i]; }
    UvcCameraManager &camera() const { return w->m_cameraManager; }

    // Calls the handler directly, so a test counts its own ticks instead of depending on the
    // timer's pace.
    void tick() const { w->onJoystickTick(); }
    void dragStarted() const { w->onPreviewDragStarted(); }
    void dragDelta(QPoint delta, QSize size) const { w->onPreviewDragDelta(delta, size); }
    void dragFinished() const { w->onPreviewDragFinished(); }
    void panoramaOffsetChanged(double x, double y) const { w->onPanoramaOffsetChanged(x, y); }
    void selectPtzPreset(int index) const { w->selectPtzPreset(index); }
    void ptzReset() const { w->onPtzResetClicked(); }
    void dispatch(int id, int value, bool autoMode = false) const { w->dispatchEffect({id, value, autoMode}); }
    void applyAll(const SceneData &scene) const { w->applyAllDeviceParamsAsync(scene); }
    void updateUIAndDeviceData(const SceneData &scene) const { w->updateUIAndDeviceData(scene); }
    void loadScene(int slot, bool preview) const { w->loadScene(slot, preview); }
    void slotClicked(int slot) const { w->onSceneSlotClicked(slot); }
    void createScene(const QString &name) const { w->createScene(name); }
    void addSceneClicked() const { w->onAddSceneClicked(); }
    void renameScene(int slot, const QString &name) const { w->renameScene(slot, name); }
    void deleteScene(int slot) const { w->deleteScene(slot); }
    void saveClicked() const { w->onSaveSceneClicked(); }
    void refreshStrip() const { w->refreshSceneSlotButtons(); }
    void showMask(bool previewOn) const { w->showSceneSwitchMask(previewOn); }
    void reprobe(int attempt, int generation, const QString &key, int scene) const
    {
        w->doPostOpenReprobeAndWake(attempt, generation, key, scene);
    }
    void setJoystickAxis(int effectId, int value) const { w->setJoystickAxis(effectId, value); }
    void wake(UvcXuParam &entry, const std::function<void(int, bool)> &setter) const { w->wakePtzAxis(entry, setter); }
    QString devicePath() const { return w->m_cameraManager.getCurrentDevicePath(); }
};

namespace ptztest {

// The defaults describe a manual-only control with step 1 and default value 0:
// entry("CameraControl", "Tilt", 0, -30, 30) needs nothing more. The values are stored as given,
// with no check that value lies between min and max.
UvcXuParam entry(const char *type, const char *proc, int value, int min, int max, int step = 1, int defaultVal = 0,
                 bool autoMode = false, bool supportAuto = false, bool supportManual = true);

// The window on the rig's Kestrova camera, started and ready, with the scenes read.
class PtzSceneWindow : public windowtest::WindowFixture {
protected:
    MainWindow *startWindow();
    // Made anew at each call around the current window, so it is of use only once startWindow has
    // created one.
    PtzSceneTestAccess ptz() const { return PtzSceneTestAccess(m_window.get()); }
    // Lets queued work of the GUI thread and the effect thread run for a moment.
    void settle(int ms = 50);
    // Writes on the rig's CameraControl property, in order.
    std::vector<long> cameraControlWrites(long property) const;
    // The time is a limit, not a delay: the wait ends as soon as the condition holds, and returns
    // false if it still does not hold at the end.
    bool waitFor(const std::function<bool()> &condition, int ms = 5000);
};

} // namespace ptztest
