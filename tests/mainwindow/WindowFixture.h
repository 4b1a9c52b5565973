#pragma once

#include "../camera/ManagerFixture.h"
#include "mainwindow/MainWindow.h"

#include <QTemporaryDir>

#include <memory>
#include <utility>

class QComboBox;

// Reaches the window's members for the tests, which check the widget tree and the lifecycle.
class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow *window) : w(window) {}
    MainWindow *w;

    template <typename Member>
    auto &get(Member MainWindow::*member) const
    {
        return w->*member;
    }
    UvcCameraManager &cameraManager() const { return w->m_cameraManager; }
    void widenComboPopup(QComboBox *combo) const { w->widenComboPopup(combo); }
    void installWidePopupFilter(QComboBox *combo, const char *name) const { w->installWidePopupFilter(combo, name); }
    void setVirtualCameraOn(bool on) const { w->m_virtualCameraOn = on; }
    bool switchToDevice(const QByteArray &id) const { return w->switchToDevice(id); }
    int pickDefaultFps(int width, int height) const { return w->pickDefaultFps(width, height); }
    void dispatchEffect(const CameraEffectRequest &request) const { w->dispatchEffect(request); }
    void onEffectTaskFinished(int effectId, bool success) const { w->onEffectTaskFinished(effectId, success); }
    void setSceneParamEntry(const QString &name, int value, bool autoMode) const
    {
        w->setSceneParamEntry(name, value, autoMode);
    }
    // Calls a member function reached through one of the pointers below.
    template <typename R, typename... Params, typename... Args>
    R call(R (MainWindow::*function)(Params...), Args &&...args) const
    {
        return (w->*function)(std::forward<Args>(args)...);
    }
    void resetParamToDefault(int effectId, bool autoMode) const { w->resetParamToDefault(effectId, autoMode); }
    // Whether the frame worker has reported on the person-segmentation model yet.
    bool segmentationModelKnown() const { return w->m_segmentationModel != MainWindow::SegmentationModel::Unknown; }
    void onResetButtonClicked() const { w->onResetButtonClicked(); }

#define MAROVEL_ACCESS(name) static constexpr auto name = &MainWindow::name;
    MAROVEL_ACCESS(m_maximizeButton)
    MAROVEL_ACCESS(m_probedRanges)
    MAROVEL_ACCESS(m_restoreButton)
    MAROVEL_ACCESS(m_centralContent_LeftArea)
    MAROVEL_ACCESS(m_deviceCombo)
    MAROVEL_ACCESS(m_sceneListScrollArea)
    MAROVEL_ACCESS(m_addSceneButton)
    MAROVEL_ACCESS(m_sceneButtons)
    MAROVEL_ACCESS(m_menuRow)
    MAROVEL_ACCESS(m_photoButton)
    MAROVEL_ACCESS(m_sleepButton)
    MAROVEL_ACCESS(m_recordButton)
    MAROVEL_ACCESS(m_micButton)
    MAROVEL_ACCESS(m_savePathButton)
    MAROVEL_ACCESS(m_beautifyButton)
    MAROVEL_ACCESS(m_beautifyWidget)
    MAROVEL_ACCESS(m_virtualCameraButton)
    MAROVEL_ACCESS(m_tabPanel)
    MAROVEL_ACCESS(m_sleepOverlay)
    MAROVEL_ACCESS(m_tabWidget)
    MAROVEL_ACCESS(m_zoomNearButton)
    MAROVEL_ACCESS(m_zoomMidButton)
    MAROVEL_ACCESS(m_zoomFarButton)
    MAROVEL_ACCESS(m_joystick)
    MAROVEL_ACCESS(m_saveSceneButton)
    MAROVEL_ACCESS(m_resetCameraButton)
    MAROVEL_ACCESS(m_previewSwitch)
    MAROVEL_ACCESS(m_antiFlickerGroup)
    MAROVEL_ACCESS(m_antiFlickerButtons)
    MAROVEL_ACCESS(m_gainCard)
    MAROVEL_ACCESS(m_hueAutoSwitch)
    MAROVEL_ACCESS(m_exposureAutoSwitch)
    MAROVEL_ACCESS(m_whiteBalanceAutoSwitch)
    MAROVEL_ACCESS(m_focusAutoSwitch)
    MAROVEL_ACCESS(m_exportConfigButton)
    MAROVEL_ACCESS(m_languageCombo)
    MAROVEL_ACCESS(m_recordFormatCombo)
    MAROVEL_ACCESS(m_audioInputCombo)
    MAROVEL_ACCESS(m_micVolumeCard)
    MAROVEL_ACCESS(m_previewPanel)
    MAROVEL_ACCESS(m_previewContainer)
    MAROVEL_ACCESS(m_videoWidget)
    MAROVEL_ACCESS(m_directVideoWidget)
    MAROVEL_ACCESS(m_switchMask)
    MAROVEL_ACCESS(m_fpsBadge)
    MAROVEL_ACCESS(m_fpsTimer)
    MAROVEL_ACCESS(m_formatCombo)
    MAROVEL_ACCESS(m_rotateLeftButton)
    MAROVEL_ACCESS(m_flipVerticalButton)
    MAROVEL_ACCESS(m_audioLevelBars)
    MAROVEL_ACCESS(m_recordFormat)
    MAROVEL_ACCESS(m_currentSceneIndex)
    MAROVEL_ACCESS(m_virtualCameraOn)
    MAROVEL_ACCESS(m_cameraReady)
    MAROVEL_ACCESS(m_sceneActive)
    MAROVEL_ACCESS(m_scenes)
    MAROVEL_ACCESS(m_savedScenes)
    MAROVEL_ACCESS(m_scenesNeedLoading)
    MAROVEL_ACCESS(m_initialApplyPending)
    MAROVEL_ACCESS(m_pendingSceneFlag)
    MAROVEL_ACCESS(m_currentDevice)
    MAROVEL_ACCESS(m_videoDevicePollTimer)
    MAROVEL_ACCESS(m_joystickRepeatTimer)
    MAROVEL_ACCESS(m_importConfigButton)
    MAROVEL_ACCESS(m_virtualCameraRepairButton)
    MAROVEL_ACCESS(m_rotateRightButton)
    MAROVEL_ACCESS(m_flipHorizontalButton)
    MAROVEL_ACCESS(m_zoomSlider)
    MAROVEL_ACCESS(m_zoomMinusButton)
    MAROVEL_ACCESS(m_zoomPlusButton)
    MAROVEL_ACCESS(m_ptzResetButton)
    MAROVEL_ACCESS(m_ptzPositionButtons)
    MAROVEL_ACCESS(m_ptzPositionResetButton)
    MAROVEL_ACCESS(m_imageResetButton)
    MAROVEL_ACCESS(m_hueResetButton)
    MAROVEL_ACCESS(m_exposureResetButton)
    MAROVEL_ACCESS(m_whiteBalanceResetButton)
    MAROVEL_ACCESS(m_focusResetButton)
    MAROVEL_ACCESS(m_brightnessCard)
    MAROVEL_ACCESS(m_kmCard)
    MAROVEL_ACCESS(m_focusCard)
    MAROVEL_ACCESS(m_virtualCamera)
    // Switches, recording, effects and the preview toolbar.
    MAROVEL_ACCESS(m_isSleeping)
    MAROVEL_ACCESS(m_isRecording)
    MAROVEL_ACCESS(setRecordButtonLook)
    MAROVEL_ACCESS(onRecordTimerUpdated)
    MAROVEL_ACCESS(m_ptzMode)
    MAROVEL_ACCESS(m_panoramaMode)
    MAROVEL_ACCESS(m_maximized)
    MAROVEL_ACCESS(m_recorder)
    MAROVEL_ACCESS(m_beautyOn)
    MAROVEL_ACCESS(m_filterPresetOn)
    MAROVEL_ACCESS(m_filterLutOn)
    MAROVEL_ACCESS(m_greenOn)
    MAROVEL_ACCESS(m_blurOn)
    MAROVEL_ACCESS(m_replaceOn)
    MAROVEL_ACCESS(m_beautifyQuality)
    MAROVEL_ACCESS(m_beautySmooth)
    MAROVEL_ACCESS(m_effectsPanelNeverShown)
    MAROVEL_ACCESS(m_fpsFrameCount)
    MAROVEL_ACCESS(m_formatSyncConnection)
    // Capability probe, cache and property panel.
    MAROVEL_ACCESS(queryUvcAndXu)
    MAROVEL_ACCESS(getCachedDeviceCapsForCurrentContext)
    MAROVEL_ACCESS(buildSceneForCurrentDevice)
    MAROVEL_ACCESS(mergeDeviceCaps)
    MAROVEL_ACCESS(updateUIFromSceneData)
    MAROVEL_ACCESS(onPowerLineFrequencyClicked)
    MAROVEL_ACCESS(m_xuAvailable)
    MAROVEL_ACCESS(m_hueAutoSupported)
    MAROVEL_ACCESS(m_exposureAutoSupported)
    MAROVEL_ACCESS(m_whiteBalanceAutoSupported)
    MAROVEL_ACCESS(m_focusAutoSupported)
    MAROVEL_ACCESS(m_hueAutoOn)
    MAROVEL_ACCESS(m_exposureAutoOn)
    MAROVEL_ACCESS(m_whiteBalanceAutoOn)
    MAROVEL_ACCESS(m_focusAutoOn)
    MAROVEL_ACCESS(m_backlightCompensationSupported)
    MAROVEL_ACCESS(m_capsCache)
    MAROVEL_ACCESS(m_capsCacheKey)
    MAROVEL_ACCESS(m_capsCacheValid)
    MAROVEL_ACCESS(m_contrastCard)
    MAROVEL_ACCESS(m_sharpnessCard)
    MAROVEL_ACCESS(m_saturationCard)
    MAROVEL_ACCESS(m_gammaCard)
    MAROVEL_ACCESS(m_hueCard)
    MAROVEL_ACCESS(m_exposureCard)
    MAROVEL_ACCESS(m_isoCard)
    MAROVEL_ACCESS(m_backlightCompensationCard)
    MAROVEL_ACCESS(m_ajCard)
    MAROVEL_ACCESS(m_whiteBalanceCard)
    MAROVEL_ACCESS(m_awbCard)
    MAROVEL_ACCESS(m_redCard)
    MAROVEL_ACCESS(m_blueCard)
    MAROVEL_ACCESS(m_effectRegistry)
    MAROVEL_ACCESS(m_effectIdByName)
    MAROVEL_ACCESS(m_effectThread)
    MAROVEL_ACCESS(m_effectWorker)
    MAROVEL_ACCESS(m_effectThrottle)
    MAROVEL_ACCESS(m_inFlightEffects)
    MAROVEL_ACCESS(m_deferredEffects)
    MAROVEL_ACCESS(m_ptzDispatchTimes)
    MAROVEL_ACCESS(m_ipcServer)
    MAROVEL_ACCESS(m_reprobeGeneration)
    MAROVEL_ACCESS(m_hueRow)
    MAROVEL_ACCESS(m_exposureRow)
    MAROVEL_ACCESS(m_whiteBalanceRow)
    MAROVEL_ACCESS(m_focusRow)
    MAROVEL_ACCESS(m_antiFlickerRow)
    MAROVEL_ACCESS(m_antiFlickerLabel)
    MAROVEL_ACCESS(m_antiFlickerFrame)
    MAROVEL_ACCESS(m_ptzPage)
    MAROVEL_ACCESS(m_settingsPage)
    MAROVEL_ACCESS(m_joystickPanel)
    MAROVEL_ACCESS(m_ptzPositionPanel)
    MAROVEL_ACCESS(m_zoomRow)
    MAROVEL_ACCESS(m_zoomPresetRow)
    MAROVEL_ACCESS(m_zoomLabel)
    MAROVEL_ACCESS(m_hueAutoCheckKey)
    MAROVEL_ACCESS(m_hueAutoCheckPending)
    MAROVEL_ACCESS(m_exposureAutoCheckKey)
    MAROVEL_ACCESS(m_exposureAutoCheckPending)
    MAROVEL_ACCESS(verifyAutoModeEntered)
    MAROVEL_ACCESS(m_exposureAutoToggleSeq)
    // The plug-in server and the reset.
#undef MAROVEL_ACCESS
    void updatePreviewPath() const { w->updatePreviewPath(); }
    void onVirtualCameraButtonClicked() const { w->onVirtualCameraButtonClicked(); }
    void repairVirtualCamera() const { w->repairVirtualCamera(); }
    void rotateLeft() const { w->rotateLeft(); }
    void rotateRight() const { w->rotateRight(); }
    void toggleFlipHorizontal() const { w->toggleFlipHorizontal(); }
    void toggleFlipVertical() const { w->toggleFlipVertical(); }
    void toggleRecordWithAudio() const { w->toggleRecordWithAudio(); }
    void openDataFolder() const { w->openDataFolder(); }
    void showEffectsPanel() const { w->showEffectsPanel(); }
    void updateEffectPipeline() const { w->updateEffectPipeline(); }
    void armFormatSyncFrameHook() const { w->armFormatSyncFrameHook(); }
    bool selectFormatComboForFrame(const QSize &size, double fps) const
    {
        return w->selectFormatComboForFrame(size, fps);
    }
    static int fpsBadgeRate(int frames, qint64 intervalMs) { return MainWindow::fpsBadgeRate(frames, intervalMs); }
};

namespace windowtest {

// A simulated Kestrova camera, a settings file of the case's own with a free plug-in port, and a
// private per-user data folder; the window is built on demand.
class WindowFixture : public cameratest::ManagerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window (after any settings the case wrote).
    MainWindow *makeWindow();
    // Builds the window with the camera manager's debounce and reopen delays cut to 20 ms, so that
    // start-up settles quickly.
    MainWindow *makeQuickWindow();
    MainWindowTestAccess access() const { return MainWindowTestAccess(m_window.get()); }
    QString settingValue(const QString &key) const;
    // After the camera is ready: waits until the writes that opening queued (the scene's pan,
    // tilt and zoom) have reached the camera, and makes the re-probe that opening armed for a
    // few seconds later stand down. On a loaded machine both would otherwise land in the middle
    // of a case. Cases that want the re-probe run it themselves.
    bool settleAfterOpen(int ms = 20000);
    // The camera's own controls answer once the control channel is back after the stream start.
    bool controlsReachable() const;

    QTemporaryDir m_home;
    std::unique_ptr<MainWindow> m_window;
};

// A port nobody listens on right now.
int freeTcpPort();

} // namespace windowtest
