#include "ipc/CameraIpcServer.h"

#include "ipc/PluginSettingsFile.h"
#include "mainwindow/CameraEffectId.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ShutterTable.h"
#include "widgets/ToggleSwitch.h"

#include <QFileInfo>
#include <QIcon>
#include <QJsonArray>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

namespace {

// Parameters of another JSON type than expected read as their default: only a JSON true is true,
// and an integer must be a whole number in the signed 32-bit range.
QString stringParam(const QJsonObject &params, const char *key)
{
    return params.value(QLatin1String(key)).toString();
}

int intParam(const QJsonObject &params, const char *key, int defaultValue)
{
    return params.value(QLatin1String(key)).toInt(defaultValue);
}

bool boolParam(const QJsonObject &params, const char *key)
{
    return params.value(QLatin1String(key)).toBool(false);
}

QJsonObject ok()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}};
}

QJsonObject ok(const QJsonObject &data)
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("data"), data}};
}

QJsonObject error(const QString &message)
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("msg"), message}};
}

QJsonObject error(const char *message)
{
    return error(QString::fromUtf8(message));
}

// A photo or recording the window did not make is an error with the window's reason after a
// fixed beginning a plug-in can match.
QJsonObject outcomeReply(const MainWindow::ActionOutcome &outcome, const char *failure)
{
    if (outcome.done)
        return ok();
    QString message = QString::fromUtf8(failure);
    if (!outcome.cause.isEmpty())
        message += QStringLiteral(": ") + outcome.cause;
    return error(message);
}

// base + delta limited to the range, the maximum first so that the minimum wins when the range is
// upside down. The sum is taken wide: the base may be INT_MAX from a scene entry of a control the
// camera reported no range for.
int clampedSum(qint64 base, qint64 delta, int min, int max)
{
    qint64 v = base + delta;
    if (v > max)
        v = max;
    if (v < min)
        v = min;
    return static_cast<int>(v);
}

void restyle(QWidget *widget, const char *objectName)
{
    widget->setObjectName(QLatin1String(objectName));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

const QString kKm = QStringLiteral("Km");

} // namespace

void CameraIpcServer::registerCommands()
{
    const auto add = [this](const char *name, QJsonObject (CameraIpcServer::*handler)(const QJsonObject &)) {
        commands.insert(QLatin1String(name), [this, handler](const QJsonObject &params) { return (this->*handler)(params); });
    };
    add("getSupportedProperties", &CameraIpcServer::handleGetSupportedProperties);
    add("getProperty", &CameraIpcServer::handleGetProperty);
    add("setProperty", &CameraIpcServer::handleSetProperty);
    add("adjustProperty", &CameraIpcServer::handleAdjustProperty);
    add("resetProperty", &CameraIpcServer::handleResetProperty);
    add("getState", &CameraIpcServer::handleGetState);
    add("togglePreview", &CameraIpcServer::handleTogglePreview);
    add("toggleVirtualCamera", &CameraIpcServer::handleToggleVirtualCamera);
    add("toggleSuspend", &CameraIpcServer::handleToggleSuspend);
    add("toggleRecord", &CameraIpcServer::handleToggleRecord);
    add("capturePhoto", &CameraIpcServer::handleCapturePhoto);
    add("rotateLeft", &CameraIpcServer::handleRotateLeft);
    add("rotateRight", &CameraIpcServer::handleRotateRight);
    add("mirrorHorizontal", &CameraIpcServer::handleMirrorHorizontal);
    add("mirrorVertical", &CameraIpcServer::handleMirrorVertical);
    add("toggleAutoMode", &CameraIpcServer::handleToggleAutoMode);
    add("listScenes", &CameraIpcServer::handleListScenes);
    add("selectScene", &CameraIpcServer::handleSelectScene);
    add("goToPreset", &CameraIpcServer::handleGoToPreset);
    add("savePluginSettings", &CameraIpcServer::handleSavePluginSettings);
    add("loadPluginSettings", &CameraIpcServer::handleLoadPluginSettings);
}

// Property commands.

int CameraIpcServer::valueInRange(const UvcXuParam &entry) const
{
    const int id = propertyIndexForApiName(apiNameForDisplayName(QString::fromStdString(entry.proc)));
    return id < 0 || !mainWindow ? entry.value : mainWindow->valueInProbedRange(id, entry.value);
}

QJsonObject CameraIpcServer::handleGetSupportedProperties(const QJsonObject &)
{
    QList<UvcXuParam> entries;
    if (mainWindow) {
        if (hasCurrentScene() && !mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData.isEmpty())
            entries = mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData;
        else if (mainWindow->m_cameraReady)
            entries = mainWindow->getCachedDeviceCapsForCurrentContext().uvcXuData;
    }
    QJsonArray properties;
    for (const UvcXuParam &entry : entries) {
        properties.append(QJsonObject{
            {QStringLiteral("pluginID"), apiNameForDisplayName(QString::fromStdString(entry.proc))},
            {QStringLiteral("value"), valueInRange(entry)},
            {QStringLiteral("min"), entry.min},
            {QStringLiteral("max"), entry.max},
            {QStringLiteral("step"), entry.step},
            {QStringLiteral("default"), entry.defaultVal},
            {QStringLiteral("autoMode"), entry.autoMode},
            {QStringLiteral("supportAuto"), entry.supportAuto},
            {QStringLiteral("supportManual"), entry.supportManual},
            {QStringLiteral("type"), QString::fromStdString(entry.type)},
            {QStringLiteral("isXu"), entry.isXu},
        });
    }
    return ok(QJsonObject{{QStringLiteral("properties"), properties}});
}

QJsonObject CameraIpcServer::handleGetProperty(const QJsonObject &params)
{
    const QString pluginID = stringParam(params, "pluginID");
    const UvcXuParam *entry = findPropertyEntry(apiToDisplay.value(pluginID));
    if (!entry)
        return error("unsupported");
    return ok(QJsonObject{
        {QStringLiteral("pluginID"), pluginID},
        {QStringLiteral("value"), valueInRange(*entry)},
        {QStringLiteral("min"), entry->min},
        {QStringLiteral("max"), entry->max},
        {QStringLiteral("step"), entry->step},
        {QStringLiteral("default"), entry->defaultVal},
        {QStringLiteral("autoMode"), entry->autoMode},
    });
}

QJsonObject CameraIpcServer::handleSetProperty(const QJsonObject &params)
{
    const QString pluginID = stringParam(params, "pluginID");
    const int id = propertyIndexForApiName(pluginID);
    if (id < 0 || !mainWindow)
        return error("unsupported");
    const QString display = apiToDisplay.value(pluginID);
    // A control reaches the camera only inside the range it reported; the reply and the scene say
    // what it receives, not what was asked.
    const int value = mainWindow->valueInProbedRange(id, intParam(params, "value", 0));
    mainWindow->requestEffect(value, id, boolParam(params, "autoMode"), false);
    setScenePropertyValue(display, value);
    return ok(QJsonObject{{QStringLiteral("pluginID"), pluginID}, {QStringLiteral("value"), value}});
}

QJsonObject CameraIpcServer::handleAdjustProperty(const QJsonObject &params)
{
    const QString pluginID = stringParam(params, "pluginID");
    const int id = propertyIndexForApiName(pluginID);
    const QString display = apiToDisplay.value(pluginID);
    if (id < 0 || display.isEmpty() || !mainWindow)
        return error("unsupported");
    const UvcXuParam *entry = findPropertyEntry(display);
    if (!entry)
        return error("property not found");
    // The entry is the live value: the current scene's follows every value dispatched, whoever sent
    // it (the panel, a scene change, another plug-in), and without one the device's stands. What
    // this server sent last may have been overtaken by any of those.
    const int base = entry->value;
    const int delta = intParam(params, "delta", 0);
    int value = 0;
    if (display == kKm) {
        // A step of the shutter is one position of its table: step through the positions inside
        // the range and send the time of the one reached.
        const int position = clampedSum(MainWindow::exposureToShutterIndex(base), delta,
                                        ShutterTable::storedToIndex(entry->min), ShutterTable::storedToIndex(entry->max));
        value = MainWindow::shutterIndexToExposureUs(position);
    } else {
        value = clampedSum(base, delta, entry->min, entry->max);
    }
    value = mainWindow->valueInProbedRange(id, value);
    const int min = entry->min;
    const int max = entry->max;
    mainWindow->requestEffect(value, id, false, false);
    setScenePropertyValue(display, value);
    setScenePropertyAutoMode(display, false);
    return ok(QJsonObject{{QStringLiteral("pluginID"), pluginID},
                          {QStringLiteral("value"), value},
                          {QStringLiteral("min"), min},
                          {QStringLiteral("max"), max}});
}

QJsonObject CameraIpcServer::handleResetProperty(const QJsonObject &params)
{
    const QString pluginID = stringParam(params, "pluginID");
    if (pluginID.isEmpty() && mainWindow) {
        if (hasCurrentScene()) {
            QList<UvcXuParam> &entries = mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData;
            MainWindow::resetAllParamsToDefault(entries);
            // A default the camera cannot take (one saved by an earlier version, or a camera that
            // reports one outside its own range) would be written as its end.
            for (UvcXuParam &entry : entries)
                entry.value = valueInRange(entry);
        }
        return ok();
    }
    const int id = propertyIndexForApiName(pluginID);
    if (id < 0 || !mainWindow)
        return error("unsupported");
    const QString display = apiToDisplay.value(pluginID);
    const UvcXuParam *entry = findPropertyEntry(display);
    // What the reset writes to the camera, and so what the scene holds after it.
    const int defaultValue = mainWindow->valueInProbedRange(id, entry ? MainWindow::defaultValueOf(*entry) : 0);
    const bool hasRange = entry != nullptr;
    const int min = entry ? entry->min : 0;
    const int max = entry ? entry->max : 0;
    mainWindow->resetParamToDefault(id, false);
    setScenePropertyValue(display, defaultValue);
    QJsonObject data{{QStringLiteral("pluginID"), pluginID}, {QStringLiteral("value"), defaultValue}};
    if (hasRange) {
        data.insert(QStringLiteral("min"), min);
        data.insert(QStringLiteral("max"), max);
    }
    return ok(data);
}

QJsonObject CameraIpcServer::handleToggleAutoMode(const QJsonObject &params)
{
    const QString pluginID = stringParam(params, "pluginID");
    const int id = propertyIndexForApiName(pluginID);
    const QString display = apiToDisplay.value(pluginID);
    if (id < 0 || display.isEmpty() || !mainWindow)
        return error("unsupported");
    const UvcXuParam *entry = findPropertyEntry(display);
    if (!entry || !entry->supportAuto)
        return error("property does not support auto mode");
    const bool autoMode = !entry->autoMode;
    // The mode switches on the control's live value, as adjustProperty starts from it.
    const int value = valueInRange(*entry);
    mainWindow->requestEffect(value, id, autoMode, false);
    setScenePropertyAutoMode(display, autoMode);
    return ok(QJsonObject{{QStringLiteral("pluginID"), pluginID},
                          {QStringLiteral("autoMode"), autoMode},
                          {QStringLiteral("value"), value}});
}

// State and switches.

QJsonObject CameraIpcServer::handleGetState(const QJsonObject &)
{
    if (!mainWindow)
        return ok(QJsonObject());
    bool preview = false;
    bool mirrorH = false;
    bool mirrorV = false;
    int rotation = 0;
    if (hasCurrentScene()) {
        const SceneData &scene = mainWindow->m_scenes[mainWindow->m_currentSceneIndex];
        preview = scene.devicePreview;
        mirrorH = scene.hMirror;
        mirrorV = scene.vMirror;
        rotation = scene.rotateAngle;
    }
    return ok(QJsonObject{
        {QStringLiteral("preview"), preview},
        {QStringLiteral("recording"), mainWindow->m_isRecording},
        {QStringLiteral("suspended"), mainWindow->m_isSleeping},
        {QStringLiteral("virtualCamera"), mainWindow->m_virtualCameraOn},
        {QStringLiteral("rotation"), rotation},
        {QStringLiteral("mirrorH"), mirrorH},
        {QStringLiteral("mirrorV"), mirrorV},
        {QStringLiteral("currentScene"), mainWindow->m_currentSceneIndex},
        {QStringLiteral("deviceConnected"), mainWindow->m_cameraReady},
    });
}

// Each toggle asks for a state, not a flip: asking for the state already held changes nothing
// (a second "on" would otherwise restart the recording file or suspend a closed device again).

QJsonObject CameraIpcServer::handleTogglePreview(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const bool on = boolParam(params, "on");
    // A preview needs a camera that is awake, as with the panel's switch; the wake announces itself.
    if (on && mainWindow->m_isSleeping)
        mainWindow->setDeviceSleeping(false);
    const bool previewOn = hasCurrentScene() ? mainWindow->m_scenes[mainWindow->m_currentSceneIndex].devicePreview
                                             : mainWindow->m_previewSwitch && mainWindow->m_previewSwitch->isChecked();
    if (on == previewOn)
        return ok();
    if (mainWindow->m_previewSwitch) {
        const QSignalBlocker blocker(mainWindow->m_previewSwitch);
        mainWindow->m_previewSwitch->setChecked(on);
    }
    mainWindow->setPreviewEnabled(on);
    return ok();
}

QJsonObject CameraIpcServer::handleToggleVirtualCamera(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const bool on = boolParam(params, "on");
    if (on == mainWindow->m_virtualCameraOn)
        return ok();
    mainWindow->m_virtualCameraOn = on;
    if (mainWindow->m_virtualCameraButton)
        restyle(mainWindow->m_virtualCameraButton, on ? "selected" : "normal");
    if (!mainWindow->setVirtualCameraEnabled(on)) {
        mainWindow->m_virtualCameraOn = false;
        if (mainWindow->m_virtualCameraButton)
            restyle(mainWindow->m_virtualCameraButton, "normal");
    }
    return ok();
}

QJsonObject CameraIpcServer::handleToggleSuspend(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const bool on = boolParam(params, "on");
    if (on != mainWindow->m_isSleeping)
        mainWindow->setDeviceSleeping(on);
    return ok();
}

QJsonObject CameraIpcServer::handleToggleRecord(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const bool on = boolParam(params, "on");
    if (on == mainWindow->m_isRecording)
        return ok();
    return outcomeReply(mainWindow->setRecording(on), "recording not started");
}

QJsonObject CameraIpcServer::handleCapturePhoto(const QJsonObject &)
{
    if (!mainWindow)
        return error("no mainwindow");
    return outcomeReply(mainWindow->takePhoto(), "photo not saved");
}

// Picture orientation: the live scene only, no state event.

void CameraIpcServer::rotateBy(int degrees)
{
    SceneData &scene = mainWindow->m_scenes[mainWindow->m_currentSceneIndex];
    const int from = scene.rotateAngle;
    int angle = from + degrees;
    if (degrees < 0 && angle < 0)
        angle = from + 270;
    else if (degrees > 0 && angle > 359)
        angle = from - 270;
    scene.rotateAngle = static_cast<qint16>(angle);
    mainWindow->m_cameraManager.setRotation(angle);
    mainWindow->updatePreviewPath();
}

void CameraIpcServer::mirror(bool horizontal)
{
    SceneData &scene = mainWindow->m_scenes[mainWindow->m_currentSceneIndex];
    bool &flag = horizontal ? scene.hMirror : scene.vMirror;
    flag = !flag;
    QToolButton *button = horizontal ? mainWindow->m_flipHorizontalButton : mainWindow->m_flipVerticalButton;
    const char *icon = horizontal ? (flag ? ":/res/picture/flip_horizontally_select.png"
                                          : ":/res/picture/flip_horizontally.png")
                                  : (flag ? ":/res/picture/flip_vertically_select.png"
                                          : ":/res/picture/flip_vertically.png");
    if (horizontal)
        mainWindow->m_cameraManager.setMirrorH(flag);
    else
        mainWindow->m_cameraManager.setMirrorV(flag);
    if (button)
        button->setIcon(QIcon(QLatin1String(icon)));
    mainWindow->updatePreviewPath();
}

QJsonObject CameraIpcServer::handleRotateLeft(const QJsonObject &)
{
    if (!mainWindow)
        return error("no mainwindow");
    if (!hasCurrentScene())
        return error("no scene");
    rotateBy(-90);
    return ok();
}

QJsonObject CameraIpcServer::handleRotateRight(const QJsonObject &)
{
    if (!mainWindow)
        return error("no mainwindow");
    if (!hasCurrentScene())
        return error("no scene");
    rotateBy(90);
    return ok();
}

QJsonObject CameraIpcServer::handleMirrorHorizontal(const QJsonObject &)
{
    if (!mainWindow)
        return error("no mainwindow");
    if (!hasCurrentScene())
        return error("no scene");
    mirror(true);
    return ok();
}

QJsonObject CameraIpcServer::handleMirrorVertical(const QJsonObject &)
{
    if (!mainWindow)
        return error("no mainwindow");
    if (!hasCurrentScene())
        return error("no scene");
    mirror(false);
    return ok();
}

// Scenes and positions.

QJsonObject CameraIpcServer::handleListScenes(const QJsonObject &)
{
    QJsonArray scenes;
    int current = -1;
    if (mainWindow) {
        for (int i = 0; i < mainWindow->m_scenes.size(); ++i) {
            const SceneData &scene = mainWindow->m_scenes[i];
            scenes.append(QJsonObject{{QStringLiteral("index"), i},
                                      {QStringLiteral("name"), QString::fromStdString(scene.name)},
                                      {QStringLiteral("valid"), scene.valid}});
        }
        current = mainWindow->m_currentSceneIndex;
    }
    return ok(QJsonObject{{QStringLiteral("scenes"), scenes}, {QStringLiteral("currentScene"), current}});
}

QJsonObject CameraIpcServer::handleSelectScene(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const int index = intParam(params, "index", -1);
    if (index < 0 || index >= mainWindow->m_scenes.size())
        return error("invalid scene index");
    // A slot without a saved scene names no scene either; the active one may always be clicked off.
    const bool activeSlot = mainWindow->m_sceneActive && index == mainWindow->m_currentSceneIndex;
    if (!activeSlot && !mainWindow->sceneSlotHoldsScene(index))
        return error("invalid scene index");
    mainWindow->onSceneSlotClicked(index);
    // The scene is selected either way; a background effect it switched on that cannot work
    // without a segmentation model is named, so that the plug-in need not believe it works.
    if (mainWindow->backgroundEffectsUnavailable() && (mainWindow->m_blurOn || mainWindow->m_replaceOn)) {
        const QString effect = mainWindow->m_blurOn ? QStringLiteral("backgroundBlur") : QStringLiteral("backgroundReplace");
        return ok(QJsonObject{
            {QStringLiteral("unavailable"), QJsonArray{effect}},
            {QStringLiteral("msg"), QStringLiteral("%1 is unavailable: no segmentation model could be loaded from %2")
                                        .arg(effect, mainWindow->m_modelFolder)},
        });
    }
    return ok();
}

QJsonObject CameraIpcServer::handleGoToPreset(const QJsonObject &params)
{
    if (!mainWindow)
        return error("no mainwindow");
    const int index = intParam(params, "index", -1);
    if (index < 0 || index > 3)
        return error("preset index must be 0-3");
    mainWindow->selectPtzPreset(index);
    return ok();
}

// Plug-in settings.

QJsonObject CameraIpcServer::handleSavePluginSettings(const QJsonObject &params)
{
    const QString key = stringParam(params, "key");
    if (key.isEmpty())
        return error("missing key");
    switch (PluginSettingsFile(pluginSettingsFilePath()).save(key, params.value(QLatin1String("settings")).toObject())) {
    case PluginSettingsFile::SaveResult::Saved:
        return ok();
    case PluginSettingsFile::SaveResult::TooManyKeys:
        return error("too many keys");
    case PluginSettingsFile::SaveResult::TooLarge:
        return error("settings too large");
    case PluginSettingsFile::SaveResult::CopiesFull:
        // Nothing more can be saved until a person clears the copies: the plug-in says so.
        return error(QStringLiteral("save failed: the settings file is damaged and %1 copies of damaged ones are kept "
                                    "beside it (%2.bak to %2.bak.%1); remove them first")
                         .arg(PluginSettingsFile::kMaxCopies)
                         .arg(QFileInfo(pluginSettingsFilePath()).fileName()));
    case PluginSettingsFile::SaveResult::Failed:
        break;
    }
    return error("save failed");
}

QJsonObject CameraIpcServer::handleLoadPluginSettings(const QJsonObject &params)
{
    const QString key = stringParam(params, "key");
    if (key.isEmpty())
        return error("missing key");
    QString problem;
    const QJsonObject settings = PluginSettingsFile(pluginSettingsFilePath()).load(key, &problem);
    // An empty answer would read as "never saved", and the plug-in would start over on defaults.
    if (!problem.isEmpty())
        return error(problem);
    return ok(settings);
}
