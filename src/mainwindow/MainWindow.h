#pragma once

#include "camera/MicrophoneVolume.h"
#include "camera/UvcCameraManager.h"
#include "mainwindow/CameraEffectRequest.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/SceneData.h"
#include "mainwindow/UvcXuParam.h"
#include "platform/media/CameraReference.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

enum class LoopbackRepairCause;
class AudioLevelBarsWidget;
class BeautifyWidget;
class CameraEffectWorker;
class CameraRecorder;
class CameraVideoWidget;
class CustomAdjustCameraCard;
class CustomJoystick;
class CustomSlider;
class EffectThrottle;
class IIpcServer;
class MicrophoneWatcher;
class OverlayWidget;
class QAudioSource;
class QButtonGroup;
class QComboBox;
class QIODevice;
class QLabel;
class QMediaDevices;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;
class QVideoFrame;
class QVideoWidget;
class RoundedLabel;
class ToggleSwitch;
class VirtualCameraOutput;

namespace platform {
class VideoInputSource;
} // namespace platform

// The application's only window and its controller: the frameless dark frame with the preview on
// the left and the control panel on the right, and everything the controls do to the camera, the
// scenes, the effects and the outputs. The implementation is split by area into MainWindow*.cpp.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // One row of the camera-control registry: how a value reaches the camera (on the effect
    // thread), how the property panel shows it, and what else a dispatch of it does.
    struct EffectDescriptor {
        QString name;
        std::function<void(int value, bool autoMode)> apply;
        std::function<void(int value)> updateUi;
        std::function<void(int value, bool autoMode, int effectId)> onDispatch;
    };

    // What a deferred re-apply after switching the preview on must still find unchanged.
    struct SceneReapplyTarget {
        MainWindow *window = nullptr;
        int previewGeneration = 0;
        QString deviceId;
        int sceneIndex = 0;
    };

    using IpcServerFactory = std::function<IIpcServer *(MainWindow *window)>;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Installed by `main` before the window is built; the server it returns becomes the window's
    // child. Without one the window runs without the plug-in server.
    static void setIpcServerFactory(IpcServerFactory factory);
    // Replaces the outside effects for windows built afterwards (tests); the defaults are real.
    static void setServices(MainWindowServices services);

    // How often, and for how long after start-up, the window looks for a camera when none is
    // attached; the device signals stay subscribed after that.
    static constexpr int kVideoDevicePollIntervalMs = 200;
    static constexpr int kVideoDeviceWaitLimitMs = 30000;
    // Tests shorten the wait; the program keeps the constant.
    void setVideoDeviceWaitLimit(int ms) { m_videoDeviceWaitLimitMs = ms; }

    // Capture-format texts ("1920x1080 30fps" style) and combo look-ups.
    static QString formatResolutionFps(int width, int height, int fps);
    static bool parseResolutionFps(const QString &text, int &width, int &height, int &fps);
    static int findComboIndexByData(QComboBox *combo, const QString &text);

    // The shutter table of the Km control.
    static int shutterIndexForDenominator(int denominator);
    static int shutterIndexToExposureUs(int index);
    static int exposureToShutterIndex(int exposureUs);

    // Sets every entry's value to its default.
    static void resetAllParamsToDefault(QList<UvcXuParam> &params);
    // An entry's default as a value the control takes (Km's default is a shutter position).
    static int defaultValueOf(const UvcXuParam &entry);

    // What became of a recording or a photo asked for: done, or why not (as the window tells the
    // user, in the interface's language), so that a plug-in is not told of a photo never saved.
    struct ActionOutcome {
        bool done = false;
        QString cause;
    };

    // Entry points of the plug-in server's commands.
    ActionOutcome setRecording(bool on);
    ActionOutcome takePhoto();
    void setDeviceSleeping(bool sleep);
    void setPreviewEnabled(bool on);
    bool setVirtualCameraEnabled(bool on);
    void onSceneSlotClicked(int slot);
    // A slot can be selected only while it holds a saved scene.
    bool sceneSlotHoldsScene(int slot) const;
    void selectPtzPreset(int index);
    void requestEffect(int value, int effectId, bool autoMode, bool immediate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class MainWindowTestAccess;
    // The plug-in server reads and changes the live scene and the switches, as the window's own
    // controls do.
    friend class CameraIpcServer;

    // Construction and layout.
    void finishInit();
    void initUi();
    void initUi_TitleBar();
    void initUi_LeftArea();
    void initUi_RightArea();
    QToolButton *makeSceneToolButton(const QString &iconPath, const QString &text, bool isAddButton);
    void styleSegmentButton(QToolButton *button);
    void installWidePopupFilter(QComboBox *combo, const char *propertyName);
    void installDeviceComboPopupFilter();
    void installAudioComboPopupFilter();
    void widenComboPopup(QComboBox *combo);

    // Window shell.
    friend class ShellTestAccess;
    int hitTestEdge(const QPoint &p) const;
    void updateEdgeCursor(int edge);
    void resizeFromEdge(const QPoint &globalPos);
    // The available area of the screen the window is on, or of the primary screen.
    QRect screenArea() const;
    // The least height the window may have on a screen with that area: the window's own minimum,
    // unless the screen is lower (the control panel scrolls).
    int minimumHeightOn(const QRect &area) const;
    // Moves the window, and lowers it where the screen is lower, so that its title bar and its
    // bottom row lie on `area`.
    void keepOnScreen(const QRect &area);
    // `rect` moved the least way onto `area`; one larger than the area keeps its top-right corner on it.
    static QRect movedOnto(QRect rect, const QRect &area);
    // Gives the PTZ page the height it has in a window of the usual minimum height, so that a lower
    // window scrolls it rather than squeezing its controls.
    void keepPtzPageHeight();
    void onMaximizeRestoreClicked();
    void initListeners_TitleBar();
    void onMinimizeClicked();
    void onMaximizeButtonClicked();
    void onCloseClicked();
    // Everything that ends the window, whichever way the close came: the title bar's button, the
    // window manager or a signal to the process.
    void runCloseSequence();
    void positionFpsBadge();
    void raiseFpsBadge();
    void resumePreviewAndRaiseFpsBadge();
    void finishFormatSwitch();
    void hideSceneScrollBar();

    // Content-area wiring.
    void initListeners_ContentArea();

    // Effects panel.
    void updateEffectPipeline();
    void applyParsingBeautyStrengths();
    void refreshEffectsButton();
    void onBeautyEnabled(bool enabled);
    void onReplaceEnabled(bool enable, const QString &path);
    void onGreenBackgroundPathChanged(const QString &path);
    // Background blur and replacement work on a person mask; without a segmentation model they
    // leave the picture as it is, and the user is told once per start when one is switched on.
    void onModelsLoadFinished(bool segmentationLoaded, const QString &folder);
    void noteBackgroundEffectOn();
    bool backgroundEffectsUnavailable() const { return m_segmentationModel == SegmentationModel::Missing; }
    void showEffectsPanel();
    void connectEffectsPanel(BeautifyWidget *panel);
    // The live record an effect change is written into: only an active scene keeps them.
    SceneData *sceneForEffectWrite();
    enum class BackgroundLoad { Loaded, Missing, Unreadable, NotAnImage };
    // Background pictures come from paths the user or a stored scene names: only a regular,
    // readable file of at most 64 MiB is decoded.
    static BackgroundLoad loadBackgroundImage(const QString &path, QImage &image);

    // Recording and photos.
    void toggleRecordWithAudio();
    void applyRecorderAudioDevice();
    void onRecordFormatChanged(int index);
    void onRecordTimerUpdated(const QString &text);
    void openDataFolder();
    void setRecordButtonLook(bool recording);
    // The record button's width: its idle width, or room for the longest running time ("99:59:59")
    // beside its icon while recording.
    static int recordButtonWidth(const QToolButton *button, bool recording);
    // Stops handing frames to the recorder and tells the preview no recording needs them.
    void endRecordingFeed();
    // Stops a running recording, keeping its file, and lets the recorder go; for the window's end.
    void finishRecordingForGood();
    // A recording that could not start or broke off returns the window to idle.
    void onRecordingFailed(const QString &error);
    // `fault`: why finishing the file failed, in the interface language; empty when it did not.
    void onRecordingFinished(const QString &path, bool kept, const QString &fault);
    // The boxes that a plug-in's commands can raise one after another, directly or through the
    // recordings and virtual cameras they start and stop. Each is told by a box of its own kind.
    enum class BoxKind {
        RecordingBrokeOff,
        RecordingWithoutPicture,
        RecordingNotFinished,
        DeviceAsleep,
        PhotoWithoutPicture,
        PhotoNotSaved,
        VirtualCameraNotStarted,
        VirtualCameraRefused,
    };
    // Opens a box that waits for nobody, in place of the box of that kind still open.
    // Lines of `text` that are one of `commands` are shown apart, whole and selectable.
    void showBoxOfKind(BoxKind kind, const QString &title, const QString &text, const QStringList &commands = {});

    // Sleep, preview and virtual camera.
    void onVirtualCameraButtonClicked();
    void onVirtualCameraError(const QString &error);
    // The running virtual camera's pictures are refused; said once per start.
    void onVirtualCameraSendRefused(const QString &reason);
    void repairVirtualCamera();
    // Why the loopback module could not be made ready, in the interface language: each cause in
    // the order of mending, with what to do.
    QString loopbackRepairExplanation(const QList<LoopbackRepairCause> &causes) const;
    // One cause and what mends it, `beforeRemedy` between the two; `moduleInstalled` false keeps a
    // load command out of the remedy, since it cannot work before the package is installed.
    QString loopbackCauseExplanation(LoopbackRepairCause cause, const QString &beforeRemedy, bool moduleInstalled) const;
    // What a successful repair made ready, in the interface language.
    QString repairDoneText() const;
    // The terminal commands the repair's texts offer, each on a line of its own.
    static QStringList loopbackRepairCommands();
    void updatePreviewPath();
    // The live record of the current slot, or null when the index lies outside the list.
    SceneData *liveScene();
    const SceneData *liveScene() const;
    void notifyIpcStateChanged();
    // Holds the plug-in's state events while one action runs several switches, so that the action
    // ends in a single event.
    class StateEventBatch {
    public:
        explicit StateEventBatch(MainWindow *window);
        ~StateEventBatch();
        StateEventBatch(const StateEventBatch &) = delete;
        StateEventBatch &operator=(const StateEventBatch &) = delete;

    private:
        MainWindow *m_window;
    };

    // Microphone.
    MicrophoneInfo resolveMicrophone() const;
    void refreshAudioInputCombo();
    void onAudioInputChanged(int index);
    void scheduleAudioInputsRefresh();
    void onAudioInputsChanged();
    void setMicVolume(int value);
    void refreshMicVolumeFromSystem();
    void updateMicLevelState();
    void startMicLevelMonitor();
    void stopMicLevelMonitor();
    void pollMicLevel();

    // Settings tab.
    void onLanguageChanged(int index);
    // Creates and starts the plug-in server through the installed factory, when there is one.
    void startIpcServer();
    void importConfiguration();
    void exportConfiguration();
    void trimMemory();
    void trimMemoryIfIdle();

    // Scene file and data folders.
    QString initJsonDir() const;
    QString userJsonDir() const;
    QString userJsonFilePath(const QString &fileName) const;
    void initJsonFiles();
    void loadSceneDataFromJson();
    // `cause`, when given, gets why a write failed, worded for the user.
    bool saveSceneToJson(int slot, QString *cause = nullptr);

    // Scene slots and applying a scene.
    void growSceneLists();
    bool sceneBelongsToCurrentDevice(const SceneData &scene) const;
    void refreshSceneSlotButtons();
    void updateSceneButtonsEnabled();
    void updateSaveSceneButtonEnabled();
    void onAddSceneClicked();
    void createScene(const QString &name);
    void showSceneSlotMenu(QToolButton *button);
    void renameScene(int slot, const QString &name);
    void onSaveSceneClicked();
    void loadScene(int slot, bool preview);
    void updateUIAndDeviceData(const SceneData &scene);
    int sceneParamValue(const QString &type, const QString &proc) const;
    void showSceneSwitchMask(bool previewOn);
    void onSwitchMaskFinished();
    void onSwitchMaskProcessedFrame(int generation);
    void onSwitchMaskDirectFrame(int generation, const QVideoFrame &frame);
    void deselectScene(int slot);
    void deleteScene(int slot);
    // Asks for a name without blocking; `onName` gets the text exactly as typed.
    void openSceneNameDialog(const QString &title, const QString &initialName,
                             const std::function<void(const QString &)> &onName);
    // The scene's effect values, normalised, to the image pipeline.
    void sendSceneEffectsToPipeline(const SceneData &scene);
    void flushEffectThrottle();

    // Camera list, switching and start-up.
    void runStartupTask();
    void waitForVideoDevices();
    void pollVideoDevices(const char *trigger);
    void refreshDeviceList();
    bool switchToDevice(const QByteArray &id);
    void onCameraConnected(bool connected);

    // Capture format, rotation and mirroring.
    int pickDefaultFps(int width, int height) const;
    int rateForStoredFormat(int width, int height, int storedRate) const;
    void onFormatComboChanged(int index);
    void armFormatSyncFrameHook();
    bool isFormatComboUsable() const;
    bool selectFormatComboForFrame(const QSize &size, double fps);
    int runningFormatItem() const;
    void rotateLeft();
    void rotateRight();
    void toggleFlipHorizontal();
    void toggleFlipVertical();
    void updateFpsBadge();
    // Frames per second shown by the badge: count × 1000 / interval, rounded half away from zero.
    static int fpsBadgeRate(int frameCount, qint64 intervalMs);

    // Effect registry and request path.
    void initEffectRegistry();
    void initEffectWorker();
    void dispatchEffect(const CameraEffectRequest &request);
    void onEffectTaskFinished(int effectId, bool success);
    // Every write of a control is kept inside the range the camera reported for it, and so is
    // what the scene, the panel and the plug-in are told; a control the probe could not read a
    // range of passes unchanged.
    int valueInProbedRange(int effectId, int value) const;
    // The ranges of the controls the probe read, by effect id.
    void noteProbedRanges(const SceneData &probe);
    // The zoom the camera has now, as far as the window knows it.
    int currentZoom() const;

    // Property panel and automatic modes.
    void onImageGroupResetClicked();
    void onHueGroupResetClicked();
    void onExposureGroupResetClicked();
    void onWhiteBalanceGroupResetClicked();
    void onFocusGroupResetClicked();
    void onPowerLineFrequencyClicked(int id);
    void onHueAutoToggled(bool on);
    void onExposureAutoToggled(bool on);
    void onWhiteBalanceAutoToggled(bool on);
    void onFocusAutoToggled(bool on);
    void verifyAutoModeEntered(int mode, int sceneIndex, qint64 serial, int sceneValue);
    void runAutoModeTrial(int mode, const QString &key, int value, bool manual);
    void finishAutoModeTrial(int mode, const QString &key, int value, bool manual);
    struct AutoModeBinding;
    AutoModeBinding autoModeBinding(int mode);
    void onAutoModeToggled(int mode, bool checked);
    void showTrialOutcome(int mode, bool manual);
    void showPtzForScene(const SceneData &scene);
    void showSceneEntry(const UvcXuParam &param);

    // PTZ.
    void onJoystickTick();
    void onPreviewDragStarted();
    void onPreviewDragDelta(QPoint deltaPx, QSize viewportSize);
    void onPreviewDragFinished();
    void onPanoramaOffsetChanged(double x, double y);
    void onZoomSliderValueChanged(int value);
    void onZoomMinusClicked();
    void onZoomPlusClicked();
    void onZoomResetClicked();
    void onZoomMaxClicked();
    void onZoomMidClicked();
    void onZoomMinClicked();
    void setZoomValue(int value);
    void onPtzPreset0Clicked();
    void onPtzPreset1Clicked();
    void onPtzPreset2Clicked();
    void onPtzPreset3Clicked();
    void onPtzResetClicked();
    // The live record of the current slot; null before the scene file has been read.
    SceneData *currentLiveScene();
    const SceneData *currentLiveScene() const;
    // The stored position whose button is marked, or -1.
    int selectedPtzPosition() const;
    // The registry's Zoom, Tilt and Pan rows call this with every dispatched value.
    void storeIntoSelectedPtzPosition(int effectId, int value);
    void installJoystickCallbacks();
    void setJoystickAxis(int effectId, int value);
    void showPanoramaZoom(int value);
    // Through the throttle, and only while the camera is ready.
    void submitEffect(const CameraEffectRequest &request);
    friend class PtzSceneTestAccess;

    // Capability probe and cache.
    SceneData queryUvcAndXu();
    SceneData getCachedDeviceCapsForCurrentContext();
    void invalidateDeviceCapsCache();
    SceneData buildSceneForCurrentDevice(int slotIndex, bool preview);
    void mergeDeviceCaps(const SceneData &caps, SceneData &scene);
    QString deviceCapsCacheKey() const;
    UvcXuParam probePowerLineFrequency(bool usable);
    void showProbedEntry(const UvcXuParam &entry);

    // Applying settings to the device.
    void applyAllDeviceParamsAsync(const SceneData &scene);
    void setSceneParamEntry(const QString &name, int value, bool autoMode);
    static void reapplySceneIfStillCurrent(const SceneReapplyTarget &target);
    void doPostOpenReprobeAndWake(int attempt, int generation, const QString &deviceKey, int sceneIndex);
    // Adds the probed controls the live record lacks and takes over changed ranges; true when it changed.
    bool mergeProbeIntoLiveScene(const SceneData &probe);
    void wakePtzAxis(UvcXuParam &entry, const std::function<void(int value, bool autoMode)> &setter);
    void onFirstFrameApplyDeviceParams(const QString &deviceId, int generation);
    void onDelayedApplyDeviceParams(int generation);
    void onFirstFrameScheduleSceneReapply(const SceneReapplyTarget &target, int generation);
    void onDelayedSceneReapply(const SceneReapplyTarget &target, int generation);
    void onDelayedApplySceneCopy(const SceneData &scene, int generation);
    // Runs `task` on the effect thread, after every device task posted before it.
    void postToEffectWorker(std::function<void()> task);
    static std::shared_ptr<UvcCameraManager> makeCameraManager();

    // Camera settings reset and the scene on the property panel.
    void onResetButtonClicked();
    void resetParamToDefault(int effectId, bool autoMode);
    void updateUIFromSceneData(const SceneData &scene);
    // Shows what the camera reports while no scene is active; nothing is written to the camera.
    void showProbeOnPanel(const SceneData &probe);

    // Title bar and control panel.
    QPushButton *m_maximizeButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QLabel *m_centralContent_LeftArea = nullptr;
    QComboBox *m_deviceCombo = nullptr;
    QScrollArea *m_sceneListScrollArea = nullptr;
    QTimer *m_sceneScrollBarHideTimer = nullptr;
    QToolButton *m_addSceneButton = nullptr;
    QList<QToolButton *> m_sceneButtons;
    QList<int> m_visibleSceneIndexes;
    QLabel *m_menuRow = nullptr;
    QToolButton *m_photoButton = nullptr;
    QToolButton *m_sleepButton = nullptr;
    QToolButton *m_recordButton = nullptr;
    QToolButton *m_micButton = nullptr;
    QToolButton *m_savePathButton = nullptr;
    QToolButton *m_beautifyButton = nullptr;
    // A parentless tool window that the close button deletes later while plug-in commands and
    // deferred scene applies may still reach for it: they check it first.
    QPointer<BeautifyWidget> m_beautifyWidget;
    QToolButton *m_virtualCameraButton = nullptr;
    RoundedLabel *m_tabPanel = nullptr;
    OverlayWidget *m_sleepOverlay = nullptr;
    QTabWidget *m_tabWidget = nullptr;
    QScrollArea *m_ptzPage = nullptr;
    QScrollArea *m_settingsPage = nullptr;

    // PTZ page and the lower rows of the control panel.
    QLabel *m_zoomPresetRow = nullptr;
    QPushButton *m_zoomNearButton = nullptr;
    QPushButton *m_zoomMidButton = nullptr;
    QPushButton *m_zoomFarButton = nullptr;
    QLabel *m_joystickPanel = nullptr;
    QLabel *m_zoomRow = nullptr;
    CustomJoystick *m_joystick = nullptr;
    RoundedLabel *m_ptzPositionPanel = nullptr;
    QPushButton *m_ptzPositionButtons[4] = {nullptr, nullptr, nullptr, nullptr};
    QPushButton *m_ptzPositionResetButton = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QPushButton *m_zoomMinusButton = nullptr;
    CustomSlider *m_zoomSlider = nullptr;
    QPushButton *m_zoomPlusButton = nullptr;
    QToolButton *m_ptzResetButton = nullptr;
    QPushButton *m_saveSceneButton = nullptr;
    QPushButton *m_resetCameraButton = nullptr;
    ToggleSwitch *m_previewSwitch = nullptr;

    // Picture page.
    QToolButton *m_imageResetButton = nullptr;
    QLabel *m_antiFlickerRow = nullptr;
    QLabel *m_antiFlickerLabel = nullptr;
    QLabel *m_antiFlickerFrame = nullptr;
    QButtonGroup *m_antiFlickerGroup = nullptr;
    QToolButton *m_antiFlickerButtons[3] = {nullptr, nullptr, nullptr};
    CustomAdjustCameraCard *m_brightnessCard = nullptr;
    CustomAdjustCameraCard *m_contrastCard = nullptr;
    CustomAdjustCameraCard *m_sharpnessCard = nullptr;
    CustomAdjustCameraCard *m_saturationCard = nullptr;
    CustomAdjustCameraCard *m_gammaCard = nullptr;
    QLabel *m_hueRow = nullptr;
    ToggleSwitch *m_hueAutoSwitch = nullptr;
    QToolButton *m_hueResetButton = nullptr;
    CustomAdjustCameraCard *m_hueCard = nullptr;
    QLabel *m_exposureRow = nullptr;
    ToggleSwitch *m_exposureAutoSwitch = nullptr;
    QToolButton *m_exposureResetButton = nullptr;
    CustomAdjustCameraCard *m_exposureCard = nullptr;
    CustomAdjustCameraCard *m_kmCard = nullptr;
    CustomAdjustCameraCard *m_gainCard = nullptr;
    CustomAdjustCameraCard *m_isoCard = nullptr;
    CustomAdjustCameraCard *m_backlightCompensationCard = nullptr;
    CustomAdjustCameraCard *m_ajCard = nullptr;
    QLabel *m_whiteBalanceRow = nullptr;
    ToggleSwitch *m_whiteBalanceAutoSwitch = nullptr;
    QToolButton *m_whiteBalanceResetButton = nullptr;
    CustomAdjustCameraCard *m_whiteBalanceCard = nullptr;
    CustomAdjustCameraCard *m_awbCard = nullptr;
    CustomAdjustCameraCard *m_redCard = nullptr;
    CustomAdjustCameraCard *m_blueCard = nullptr;
    QLabel *m_focusRow = nullptr;
    ToggleSwitch *m_focusAutoSwitch = nullptr;
    QToolButton *m_focusResetButton = nullptr;
    CustomAdjustCameraCard *m_focusCard = nullptr;

    // Automatic-mode memo.
    QString m_hueAutoCheckKey;
    bool m_hueAutoCheckPending = false;
    QString m_autoMemoDeviceKey;
    QString m_exposureAutoCheckKey;
    bool m_exposureAutoCheckPending = false;
    QString m_whiteBalanceAutoCheckKey;
    bool m_whiteBalanceAutoCheckPending = false;
    QString m_focusAutoCheckKey;
    bool m_focusAutoCheckPending = false;
    qint64 m_hueAutoToggleSeq = 0;
    qint64 m_exposureAutoToggleSeq = 0;
    qint64 m_whiteBalanceAutoToggleSeq = 0;
    qint64 m_focusAutoToggleSeq = 0;

    // Settings page.
    QPushButton *m_exportConfigButton = nullptr;
    QPushButton *m_importConfigButton = nullptr;
    QComboBox *m_languageCombo = nullptr;
    QComboBox *m_recordFormatCombo = nullptr;
    QComboBox *m_audioInputCombo = nullptr;
    CustomAdjustCameraCard *m_micVolumeCard = nullptr;
    QPushButton *m_virtualCameraRepairButton = nullptr;

    // Preview panel.
    QLabel *m_previewPanel = nullptr;
    RoundedLabel *m_previewContainer = nullptr;
    CameraVideoWidget *m_videoWidget = nullptr;
    QVideoWidget *m_directVideoWidget = nullptr;
    QLabel *m_switchMask = nullptr;
    QLabel *m_fpsBadge = nullptr;
    QTimer *m_fpsTimer = nullptr;
    int m_fpsFrameCount = 0;
    QElapsedTimer m_fpsClock;
    qint64 m_fpsLastTickMs = 0;
    qint64 m_lastFrameStartTime = -1;
    QComboBox *m_formatCombo = nullptr;
    QToolButton *m_rotateLeftButton = nullptr;
    QToolButton *m_rotateRightButton = nullptr;
    QToolButton *m_flipHorizontalButton = nullptr;
    QToolButton *m_flipVerticalButton = nullptr;

    // Microphone level monitor.
    AudioLevelBarsWidget *m_audioLevelBars = nullptr;
    QAudioSource *m_audioSource = nullptr;
    QIODevice *m_micIo = nullptr;
    QAudioFormat m_micFormat;
    QTimer *m_micPollTimer = nullptr;
    float m_micLevel = 0.0f;
    int m_micSilentPolls = 0;

    // Camera, capabilities and outputs. The device tasks on the effect thread share the manager:
    // a write that is still running when the window goes (its close gave up waiting for it) keeps
    // the manager alive until it returns, and the manager is then deleted on its own thread.
    std::shared_ptr<UvcCameraManager> m_cameraManagerOwner = makeCameraManager();
    UvcCameraManager &m_cameraManager = *m_cameraManagerOwner;
    bool m_xuAvailable = true;
    bool m_hueAutoSupported = true;
    bool m_exposureAutoSupported = true;
    bool m_whiteBalanceAutoSupported = true;
    bool m_focusAutoSupported = true;
    bool m_hueAutoOn = false;
    bool m_exposureAutoOn = false;
    bool m_whiteBalanceAutoOn = false;
    bool m_focusAutoOn = false;
    bool m_backlightCompensationSupported = true;
    bool m_isSleeping = false;
    bool m_isRecording = false;
    // The files of recordings this window stopped that are still being finished; each is
    // announced, with a toast or a warning, once its own file is.
    QSet<QString> m_awaitedRecordings;
    // Why the last recording failed, as its box says it.
    QString m_recordingFailure;
    // The box open for each BoxKind, if any.
    QHash<int, QPointer<QWidget>> m_boxesOfKind;
    bool m_virtualCameraOn = false;
    bool m_ptzMode = false;
    bool m_panoramaMode = false;
    double m_joystickX = 0.0;
    double m_joystickY = 0.0;
    QTimer *m_joystickRepeatTimer = nullptr;
    double m_panCarry = 0.0;
    double m_tiltCarry = 0.0;
    int m_panoramaPanPercent = 0;
    int m_panoramaTiltPercent = 0;
    double m_panoramaOffsetX = 0.0;
    double m_panoramaOffsetY = 0.0;

    // Effect state.
    bool m_beautyOn = false;
    bool m_filterPresetOn = false;
    bool m_filterLutOn = false;
    bool m_greenOn = false;
    bool m_blurOn = false;
    bool m_replaceOn = false;
    bool m_resetInProgress = false;
    int m_beautifyQuality = 0;
    bool m_pipelineWasOn = false;
    // What the frame worker reported of the person-segmentation model; unknown until it tried.
    enum class SegmentationModel { Unknown, Loaded, Missing };
    SegmentationModel m_segmentationModel = SegmentationModel::Unknown;
    QString m_modelFolder;
    bool m_segmentationNoticeShown = false;

    // Capability cache.
    QString m_capsCacheKey;
    SceneData m_capsCache;
    bool m_capsCacheValid = false;
    int m_reprobeGeneration = 0;

    // Effects panel values.
    int m_beautySmooth = 0;
    int m_beautyWhitening = 0;
    int m_beautySlimFace = 0;
    int m_beautyBigEye = 0;
    int m_lipstickStrength = 0;
    int m_lipstickRed = 200;
    int m_lipstickGreen = 80;
    int m_lipstickBlue = 95;
    int m_blusherStrength = 0;
    int m_blusherRed = 235;
    int m_blusherGreen = 130;
    int m_blusherBlue = 125;
    int m_beautyBlemish = 0;
    int m_beautyUnderEye = 0;
    int m_beautyTeethWhite = 0;
    int m_beautyEyeBrighten = 0;

    // Scene slots, window geometry and start-up state.
    int m_currentSceneIndex = 0;
    bool m_sceneActive = false;
    int m_sceneSlotCount = 10;
    int m_resizeEdge = 0;
    QPoint m_pressGlobalPos;
    QRect m_pressFrameGeometry;
    int m_minWidth = 1280;
    int m_collapsedWidth = 380;
    int m_minHeight = 900;
    int m_controlPanelWidth = 350;
    bool m_cameraReady = false;
    bool m_maximized = false;
    QRect m_normalGeometry;
    bool m_scenesNeedLoading = true;
    bool m_deviceSwitching = false;
    QList<SceneData> m_savedScenes;
    bool m_sceneRestorePending = false;
    int m_pendingSceneIndex = 0;
    bool m_pendingSceneFlag = false;
    QString m_recordFormat = QStringLiteral("mp4");
    QString m_audioInputDeviceId;
    int m_micVolume = 50;
    bool m_audioComboFilling = false;
    MicrophoneWatcher *m_audioDevices = nullptr;
    bool m_audioRefreshPending = false;
    // The same list of video inputs the camera manager reads, so that a hot-plug reaches both.
    std::shared_ptr<platform::VideoInputSource> m_videoDevices;
    QTimer *m_videoDevicePollTimer = nullptr;
    QElapsedTimer m_videoDeviceWaitClock;
    int m_videoDeviceWaitLimitMs = kVideoDeviceWaitLimitMs;
    bool m_openingCamera = false;
    bool m_videoDevicePollTimedOut = false;
    bool m_initialApplyPending = true;
    bool m_firstConnectHandled = false;
    bool m_shownOnce = false;
    bool m_waitingFirstFrame = false;
    QMetaObject::Connection m_firstFrameConnection;
    int m_sceneApplyGeneration = 0;
    int m_previewApplyGeneration = 0;
    int m_switchMaskGeneration = 0;
    QMetaObject::Connection m_switchMaskProcessedConnection;
    QMetaObject::Connection m_switchMaskDirectConnection;
    qint64 m_switchMaskShownAtMs = 0;
    int m_switchMaskFrameCount = 0;
    bool m_sceneSwitchBusy = false;
    qint64 m_switchMaskLastStartTime = -1;
    // What the device tasks read of the window, shared so that it outlives the window: a task
    // that starts after the window has gone does nothing.
    struct EffectTaskState {
        std::atomic<bool> windowAlive{true};
        std::atomic<int> applyGeneration{0};
    };
    std::shared_ptr<EffectTaskState> m_effectTasks = std::make_shared<EffectTaskState>();
    std::atomic<int> &m_applyGeneration = m_effectTasks->applyGeneration;
    QMetaObject::Connection m_formatSyncConnection;
    bool m_reopenBySavedIdsDone = false;
    quint16 m_savedVid = 0;
    quint16 m_savedPid = 0;
    QList<SceneData> m_scenes;
    platform::CameraReference m_currentDevice;
    CameraRecorder *m_recorder = nullptr;
    // The capture format's frame rate (0 until one is known); the next recording takes it.
    int m_captureFps = 0;
    // Deleted later by the close button, like the effects panel: checked before every use.
    QPointer<VirtualCameraOutput> m_virtualCamera;
    bool m_effectsPanelNeverShown = true;

    // Effect dispatch.
    QHash<int, EffectDescriptor> m_effectRegistry;
    QHash<QString, int> m_effectIdByName;
    CameraEffectWorker *m_effectWorker = nullptr;
    QThread *m_effectThread = nullptr;
    EffectThrottle *m_effectThrottle = nullptr;
    QSet<int> m_inFlightEffects;
    QHash<int, CameraEffectRequest> m_deferredEffects;
    QHash<int, qint64> m_ptzDispatchTimes;
    IIpcServer *m_ipcServer = nullptr;
    int m_stateEventHold = 0;
    // The range of each control the last probe read (only those with min < max), and the zoom
    // the camera was last read at or given.
    QHash<int, std::pair<int, int>> m_probedRanges;
    int m_knownZoom = 0;
    bool m_stateEventHeld = false;
    bool m_closeSequenceDone = false;

    // The outside effects this window uses, taken from setServices() at construction.
    MainWindowServices m_services;
};
