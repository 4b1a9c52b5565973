/*
 * Applies what the user switches in the effects panel to the camera and mirrors it into the active
 * scene. Each panel signal takes the same path: a member keeps the choice if later steps need it,
 * the camera manager gets the value, and the scene field is written if a scene is active. Changes
 * to the on/off flags end in refreshEffectsButton, which restyles the button and has
 * updateEffectPipeline recompute the processing limits from those flags. The flags must therefore
 * be set before that call. Background pictures for replacement and chroma key go through one
 * loading routine, and the rest handles the missing-model notice and the panel's place on the
 * screen.
 */
#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/RoundedMessageBox.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Beauty values arrive as 0..100; the stages take them scaled to the strength where each effect
// still looks natural at the top of its slider.
constexpr float kSoftFactor = 0.5f;
// Much smaller than the soft factor: a full slider of 100 sends 0.044 here, while smoothing at 100
// sends 0.5.
constexpr float kSlimFaceFactor = 0.044f;
constexpr float kBigEyeFactor = 0.085f;

// A background picture is any file the user points at; a huge or special file must not stall the
// GUI thread or exhaust memory while it is decoded.
constexpr qint64 kMaxBackgroundBytes = 64LL * 1024 * 1024;

// Converts to float before dividing, so small values survive: scaled(50, kSoftFactor) gives 0.25,
// where integer division would give 0. Nothing is clamped, so a value above 100 would exceed the
// factor.
float scaled(int value, float factor)
{
    return float(value) / 100.0f * factor;
}

} // namespace

// Tells the three failures apart because the callers treat them differently. The checks run from
// cheap to expensive, and the file is decoded after they have all passed.
MainWindow::BackgroundLoad MainWindow::loadBackgroundImage(const QString &path, QImage &image)
{
    // Cleared first, so a caller that reuses its image sees a null one on each early return and
    // not the previous picture.
    image = QImage();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return BackgroundLoad::Missing;
    // Folders fail isFile(). A file of exactly 64 MiB (67108864 bytes) still passes, one byte more
    // does not.
    if (!info.isFile() || !info.isReadable() || info.size() > kMaxBackgroundBytes)
        return BackgroundLoad::Unreadable;
    QImageReader reader(path);
    // Applies the orientation stored in the picture's metadata. QImageReader leaves it off by
    // default, and a phone photo could then appear lying on its side.
    reader.setAutoTransform(true);
    image = reader.read();
    // read() reports a failed decode with a null image, so the content decides here and not the
    // file's extension.
    return image.isNull() ? BackgroundLoad::NotAnImage : BackgroundLoad::Loaded;
}

// Gives null while no scene is active. The effect then still reaches the camera and the members,
// but nothing is stored in a scene.
SceneData *MainWindow::sceneForEffectWrite()
{
    return m_sceneActive ? liveScene() : nullptr;
}

// Call it once for a panel: Qt does not recognise duplicate lambda connections, so a second call
// would make each signal act twice. Passing this as the context object ends the connections when
// the window is destroyed.
void MainWindow::connectEffectsPanel(BeautifyWidget *panel)
{
    // Looks the scene up when a signal arrives, not when the panel is connected, so a scene
    // switched in between is the one written. The change runs before write returns, which is why
    // callers may capture their arguments by reference.
    auto write = [this](const std::function<void(SceneData &)> &change) {
        if (SceneData *scene = sceneForEffectWrite())
            change(*scene);
    };

    connect(panel, &BeautifyWidget::sig_beautifyModeChanged, this, [this, write](int mode) {
        // Stored before the pipeline update, which reads the mode from this member. Mode 0 is the
        // low-latency one, and the scene keeps just that yes or no.
        m_beautifyQuality = mode;
        write([mode](SceneData &s) { s.lowLatencyMode = mode == 0; });
        updateEffectPipeline();
        updatePreviewPath();
    });
    connect(panel, &BeautifyWidget::sig_setBlurEnabled, this, [this, write](bool on) {
        m_blurOn = on;
        // The effect numbers used in this class are 0 for none, 1 for blur, 2 for picture
        // replacement and 3 for chroma key.
        int effect = 0;
        if (on) {
            // Blur takes over from replacement. The flag is dropped together with the picture, so
            // a later blur-off falls to effect 0 and does not return to a replacement without a
            // picture.
            if (m_replaceOn) {
                m_replaceOn = false;
                m_cameraManager.setBackgroundImage(QImage());
            }
            effect = 1;
        } else {
            // An off signal that comes while replacement is running must not stop it, so effect 2
            // is sent again in that case.
            effect = m_replaceOn ? 2 : 0;
        }
        m_cameraManager.setEffect(effect);
        write([on](SceneData &s) {
            s.blurEnabled = on;
            if (on) {
                s.replaceEnabled = false;
                s.greenEnabled = false;
            }
        });
        refreshEffectsButton();
        if (on)
            noteBackgroundEffectOn();
    });
    connect(panel, &BeautifyWidget::sig_setBlurIntensity, this, [this, write](int v) {
        m_cameraManager.setBlurIntensity(v);
        write([v](SceneData &s) { s.blurIntensity = v; });
    });
    connect(panel, &BeautifyWidget::sig_setReplaceEnabled, this,
            [this](bool enable, const QString &path) { onReplaceEnabled(enable, path); });
    // Remembers the path in the settings and the scene without decoding the picture or touching
    // the running effect. The picture is loaded when replacement is switched on.
    connect(panel, &BeautifyWidget::sig_replaceBackgroundPathChanged, this, [write](const QString &path) {
        const QFileInfo info(path);
        // A path that cannot be read leaves the previously remembered one in place.
        if (!info.exists() || !info.isReadable())
            return;
        Configer::instance()->setString(QStringLiteral("Beautify/ReplaceBackgroundPath"), path);
        write([&path](SceneData &s) { s.replaceBackgroundPath = path.toStdString(); });
    });
    connect(panel, &BeautifyWidget::sig_filterPresetEnabled, this, [this, write](bool on) {
        m_filterPresetOn = on;
        // Switching off resets both the strength and the preset. Switching on sends neither; they
        // arrive through their own signals below.
        if (!on) {
            m_cameraManager.setFilterPresetIntensity(0.0f);
            m_cameraManager.setFilterPreset(0);
        }
        refreshEffectsButton();
        write([on](SceneData &s) {
            // Within the scene the preset and the LUT exclude each other: storing one as on stores
            // the other as off.
            s.filterPresetEnabled = on;
            if (on)
                s.filterLutEnabled = false;
        });
    });
    connect(panel, &BeautifyWidget::sig_filterPresetChanged, this, [this, write](int v) {
        m_cameraManager.setFilterPreset(v);
        write([v](SceneData &s) { s.filterPresetIndex = v; });
    });
    connect(panel, &BeautifyWidget::sig_filterLutEnabled, this, [this, write](bool on) {
        m_filterLutOn = on;
        if (!on) {
            m_cameraManager.setFilterLutIntensity(0.0f);
            m_cameraManager.clearFilterLut();
        }
        refreshEffectsButton();
        write([on](SceneData &s) {
            s.filterLutEnabled = on;
            if (on)
                s.filterPresetEnabled = false;
        });
    });
    connect(panel, &BeautifyWidget::sig_filterLutPathChanged, this, [this, write](const QString &path) {
        // An empty path is not handed to the camera, yet it is stored, so the scene can record
        // that no LUT is chosen.
        if (!path.isEmpty())
            m_cameraManager.setFilterLutPath(path);
        write([&path](SceneData &s) { s.filterLutPath = path.toStdString(); });
    });
    connect(panel, &BeautifyWidget::sig_filterPresetIntensityChanged, this, [this, write](int v) {
        // A slider move while the preset is off is dropped altogether, neither sent nor stored in
        // the scene. The beauty strengths below behave differently and are kept even while beauty
        // is off.
        if (!m_filterPresetOn)
            return;
        // The slider's 0..100 becomes 0..1, so 75 is sent as 0.75, while the scene keeps the 75.
        m_cameraManager.setFilterPresetIntensity(float(v) / 100.0f);
        write([v](SceneData &s) { s.filterPresetIntensity = v; });
    });
    connect(panel, &BeautifyWidget::sig_filterLutIntensityChanged, this, [this, write](int v) {
        if (!m_filterLutOn)
            return;
        m_cameraManager.setFilterLutIntensity(float(v) / 100.0f);
        write([v](SceneData &s) { s.filterLutIntensity = v; });
    });
    connect(panel, &BeautifyWidget::sig_beautyEnabled, this, [this](bool enabled) { onBeautyEnabled(enabled); });

    // The beauty strengths: stored and written into the scene always, sent only while beauty is on
    // (switching it on sends what was stored).
    const struct {
        // Pointers to members let one loop connect all the rows. A new strength needs a row here
        // and also a line in both branches of onBeautyEnabled, which does not use this table.
        void (BeautifyWidget::*signal)(int);
        int MainWindow::*stored;
        void (UvcCameraManager::*send)(float);
        float factor;
        int SceneData::*field;
    } strengths[] = {
        {&BeautifyWidget::sig_beautySmoothChanged, &MainWindow::m_beautySmooth, &UvcCameraManager::setBeautySmooth,
         kSoftFactor, &SceneData::beautySmooth},
        {&BeautifyWidget::sig_beautyWhiteningChanged, &MainWindow::m_beautyWhitening,
         &UvcCameraManager::setBeautyWhitening, kSoftFactor, &SceneData::beautyWhitening},
        {&BeautifyWidget::sig_beautySlimFaceChanged, &MainWindow::m_beautySlimFace,
         &UvcCameraManager::setBeautySlimFace, kSlimFaceFactor, &SceneData::beautySlimFace},
        {&BeautifyWidget::sig_beautyBigEyeChanged, &MainWindow::m_beautyBigEye, &UvcCameraManager::setBeautyBigEye,
         kBigEyeFactor, &SceneData::beautyBigEye},
        {&BeautifyWidget::sig_beautyLipstickStrengthChanged, &MainWindow::m_lipstickStrength,
         &UvcCameraManager::setBeautyLipstickStrength, kSoftFactor, &SceneData::lipstickStrength},
        {&BeautifyWidget::sig_beautyBlusherStrengthChanged, &MainWindow::m_blusherStrength,
         &UvcCameraManager::setBeautyBlusherStrength, kSoftFactor, &SceneData::blusherStrength},
    };
    for (const auto &row : strengths) {
        // The row is captured by value. The table is local to this function, and a reference to it
        // would dangle as soon as the function returns.
        connect(panel, row.signal, this, [this, write, row](int v) {
            this->*row.stored = v;
            if (m_beautyOn)
                (m_cameraManager.*row.send)(scaled(v, row.factor));
            // The scene gets the raw slider value, not the scaled one, so a change to the factors
            // does not alter what stored scenes mean.
            write([&row, v](SceneData &s) { s.*row.field = v; });
        });
    }
    // The face-parsing strengths follow the quality mode and are not part of a scene.
    const struct {
        void (BeautifyWidget::*signal)(int);
        int MainWindow::*stored;
    } parsing[] = {
        {&BeautifyWidget::sig_beautyBlemishChanged, &MainWindow::m_beautyBlemish},
        {&BeautifyWidget::sig_beautyUnderEyeChanged, &MainWindow::m_beautyUnderEye},
        {&BeautifyWidget::sig_beautyTeethWhiteChanged, &MainWindow::m_beautyTeethWhite},
        {&BeautifyWidget::sig_beautyEyeBrightenChanged, &MainWindow::m_beautyEyeBrighten},
    };
    for (const auto &row : parsing) {
        connect(panel, row.signal, this, [this, row](int v) {
            // Stored first, because the call below reads all four members and sends them together.
            // With beauty off it sends nothing and the value waits in the member.
            this->*row.stored = v;
            applyParsingBeautyStrengths();
        });
    }
    connect(panel, &BeautifyWidget::sig_beautyLipstickColorChanged, this, [this, write](const QColor &c) {
        // Kept so that onBeautyEnabled can send the colour when beauty is switched on later. The
        // alpha part of the colour is not used.
        m_lipstickRed = c.red();
        m_lipstickGreen = c.green();
        m_lipstickBlue = c.blue();
        if (m_beautyOn)
            m_cameraManager.setBeautyLipstickColor(c.red(), c.green(), c.blue());
        write([&c](SceneData &s) { s.lipstickColor = {c.red(), c.green(), c.blue()}; });
    });
    connect(panel, &BeautifyWidget::sig_beautyBlusherColorChanged, this, [this, write](const QColor &c) {
        m_blusherRed = c.red();
        m_blusherGreen = c.green();
        m_blusherBlue = c.blue();
        if (m_beautyOn)
            m_cameraManager.setBeautyBlusherColor(c.red(), c.green(), c.blue());
        write([&c](SceneData &s) { s.blusherColor = {c.red(), c.green(), c.blue()}; });
    });

    connect(panel, &BeautifyWidget::sig_greenEnabled, this, [this, write](bool on) {
        m_greenOn = on;
        if (!on)
            m_cameraManager.setBackgroundImage(QImage());
        m_cameraManager.setEffect(on ? 3 : 0);
        write([on](SceneData &s) {
            s.greenEnabled = on;
            if (on) {
                s.blurEnabled = false;
                s.replaceEnabled = false;
            }
        });
        refreshEffectsButton();
    });
    connect(panel, &BeautifyWidget::sig_greenPresetColorChanged, this, [this, write](int v) {
        // The key's settings are sent whether or not the key is on, so it starts with the values
        // last chosen.
        m_cameraManager.setGreenPresetColor(v);
        write([v](SceneData &s) { s.greenPresetIndex = v; });
    });
    connect(panel, &BeautifyWidget::sig_greenToleranceChanged, this, [this, write](int v) {
        m_cameraManager.setGreenTolerance(v);
        write([v](SceneData &s) { s.greenTolerance = v; });
    });
    connect(panel, &BeautifyWidget::sig_greenSpillSuppressionChanged, this, [this, write](int v) {
        // The spill is sent as a fraction, 40 becoming 0.4. Tolerance and feather radius go to the
        // camera as the plain slider numbers.
        m_cameraManager.setGreenSpillSuppression(float(v) / 100.0f);
        write([v](SceneData &s) { s.greenSpill = v; });
    });
    connect(panel, &BeautifyWidget::sig_greenFeatherRadiusChanged, this, [this, write](int v) {
        m_cameraManager.setGreenFeatherRadius(v);
        write([v](SceneData &s) { s.greenFeather = v; });
    });
    connect(panel, &BeautifyWidget::sig_greenBackgroundPathChanged, this,
            [this](const QString &path) { onGreenBackgroundPathChanged(path); });
    // sig_setResizeOptimizationEnabled stays unconnected: the resize optimisation follows the
    // quality mode.
}

// Derives the processing settings afresh from the effect flags and the quality mode. It sends
// complete sets for both the active and the idle state, so it can be called after any change
// without knowing what was set before.
void MainWindow::updateEffectPipeline()
{
    const bool effectActive = m_beautyOn || m_filterPresetOn || m_filterLutOn || m_greenOn || m_blurOn || m_replaceOn;
    const bool backgroundActive = m_greenOn || m_blurOn || m_replaceOn;
    const int q = m_beautifyQuality;
    if (effectActive) {
        m_pipelineWasOn = true;
        m_cameraManager.setLowLatencyMode(q == 0);
        m_cameraManager.setBeautifyMode(q);
        m_cameraManager.setResizeOptimizationEnabled(q == 0);
        // Mode 0 limits processing to 1280 by 720, and mode 2 passes the same 0 by 0 as the idle
        // state below. Any other value takes the middle setting of 1920 by 1080.
        if (q == 0)
            m_cameraManager.setMaxProcessingSize(1280, 720);
        else if (q == 2)
            m_cameraManager.setMaxProcessingSize(0, 0);
        else
            m_cameraManager.setMaxProcessingSize(1920, 1080);
        // With blur on, mode 0 gives 3 and modes 1 and 2 give 2. With just beauty or a filter on
        // there is no background edge to feather, and the value stays 1.
        m_cameraManager.setFeatherDownscale(backgroundActive ? (q == 0 ? 3 : 2) : 1);
        m_cameraManager.setBackgroundLowLatency(backgroundActive && q == 0);
        m_cameraManager.setMaxFps(0);
        // The factor for these strengths depends on the quality mode, so a mode change has to send
        // them again.
        applyParsingBeautyStrengths();
        return;
    }
    m_cameraManager.setLowLatencyMode(false);
    m_cameraManager.setResizeOptimizationEnabled(false);
    m_cameraManager.setMaxProcessingSize(0, 0);
    m_cameraManager.setFeatherDownscale(1);
    m_cameraManager.setBackgroundLowLatency(false);
    m_cameraManager.setMaxFps(0);
    // True just on the step from some effect to none. Further calls in the idle state find the
    // flag cleared and start no more timers.
    if (m_pipelineWasOn && m_cameraReady) {
        // The models and buffers of the switched-off stages are released a moment later, once
        // the worker has let go of them.
        QTimer::singleShot(450, this, &MainWindow::trimMemoryIfIdle);
        // A second attempt, for the case that the worker was still holding on at the first.
        QTimer::singleShot(1200, this, &MainWindow::trimMemoryIfIdle);
    }
    m_pipelineWasOn = false;
}

// Weakens the four strengths in the faster modes. A slider at 80 is sent as 0.44 in mode 0, as
// 0.68 in mode 1 and as 0.8 in mode 2.
void MainWindow::applyParsingBeautyStrengths()
{
    // With beauty off, the zeros sent by onBeautyEnabled must stand, so neither a slider move nor
    // a mode change may overwrite them.
    if (!m_beautyOn)
        return;
    const float f = m_beautifyQuality == 0 ? 0.55f : (m_beautifyQuality == 2 ? 1.0f : 0.85f);
    m_cameraManager.setBeautyBlemish(scaled(m_beautyBlemish, f));
    m_cameraManager.setBeautyUnderEye(scaled(m_beautyUnderEye, f));
    m_cameraManager.setBeautyTeethWhite(scaled(m_beautyTeethWhite, f));
    m_cameraManager.setBeautyEyeBrighten(scaled(m_beautyEyeBrighten, f));
}

void MainWindow::refreshEffectsButton()
{
    // The same condition as in updateEffectPipeline. A new effect flag has to be added in both
    // places, or the button and the processing settings would disagree.
    const bool effectActive = m_beautyOn || m_filterPresetOn || m_filterLutOn || m_greenOn || m_blurOn || m_replaceOn;
    if (m_beautifyButton) {
        m_beautifyButton->setObjectName(effectActive ? QStringLiteral("selected") : QStringLiteral("normal"));
        // The style sheet can select by object name, but Qt does not evaluate it again when the
        // name changes. Without unpolish and polish the button would keep its old look.
        m_beautifyButton->style()->unpolish(m_beautifyButton);
        m_beautifyButton->style()->polish(m_beautifyButton);
    }
    updateEffectPipeline();
    updatePreviewPath();
}

void MainWindow::onBeautyEnabled(bool enabled)
{
    // Has to come first: applyParsingBeautyStrengths returns without sending anything while this
    // flag is false.
    m_beautyOn = enabled;
    if (enabled) {
        // The sliders may have moved while beauty was off, which just stored their values, so
        // everything is sent now.
        m_cameraManager.setBeautySmooth(scaled(m_beautySmooth, kSoftFactor));
        m_cameraManager.setBeautyWhitening(scaled(m_beautyWhitening, kSoftFactor));
        m_cameraManager.setBeautySlimFace(scaled(m_beautySlimFace, kSlimFaceFactor));
        m_cameraManager.setBeautyBigEye(scaled(m_beautyBigEye, kBigEyeFactor));
        m_cameraManager.setBeautyLipstickColor(m_lipstickRed, m_lipstickGreen, m_lipstickBlue);
        m_cameraManager.setBeautyLipstickStrength(scaled(m_lipstickStrength, kSoftFactor));
        m_cameraManager.setBeautyBlusherColor(m_blusherRed, m_blusherGreen, m_blusherBlue);
        m_cameraManager.setBeautyBlusherStrength(scaled(m_blusherStrength, kSoftFactor));
        applyParsingBeautyStrengths();
    } else {
        // Zeros go to the camera while the members keep the user's values, which is how switching
        // beauty on again restores them. The colours need no reset, since their strengths are at
        // 0.
        m_cameraManager.setBeautySmooth(0.0f);
        m_cameraManager.setBeautyWhitening(0.0f);
        m_cameraManager.setBeautySlimFace(0.0f);
        m_cameraManager.setBeautyBigEye(0.0f);
        m_cameraManager.setBeautyLipstickStrength(0.0f);
        m_cameraManager.setBeautyBlusherStrength(0.0f);
        m_cameraManager.setBeautyBlemish(0.0f);
        m_cameraManager.setBeautyUnderEye(0.0f);
        m_cameraManager.setBeautyTeethWhite(0.0f);
        m_cameraManager.setBeautyEyeBrighten(0.0f);
    }
    refreshEffectsButton();
    if (SceneData *scene = sceneForEffectWrite())
        scene->beautyEnabled = enabled;
}

// Switching on goes through with a picture that decodes. The failing cases clear the flag, log
// their own reason and leave the scene's fields untouched.
void MainWindow::onReplaceEnabled(bool enable, const QString &path)
{
    if (!enable) {
        m_replaceOn = false;
        // Falls back to blur when its flag is still set, otherwise to no effect.
        m_cameraManager.setEffect(m_blurOn ? 1 : 0);
        m_cameraManager.setBackgroundImage(QImage());
        if (SceneData *scene = sceneForEffectWrite())
            scene->replaceEnabled = false;
        refreshEffectsButton();
        return;
    }

    // Remembered before the checks, so the panel offers the user's last choice even when it failed.
    Configer::instance()->setString(QStringLiteral("Beautify/ReplaceBackgroundPath"), path);
    QImage image;
    switch (loadBackgroundImage(path, image)) {
    case BackgroundLoad::Missing:
        qDebug() << "文件不存在：" << path;
        m_replaceOn = false;
        break;
    case BackgroundLoad::Unreadable:
        qDebug() << "文件不可读：" << path;
        m_replaceOn = false;
        break;
    case BackgroundLoad::NotAnImage:
        qDebug() << "图片加载失败，可能不是有效的图片文件：" << path;
        m_replaceOn = false;
        break;
    case BackgroundLoad::Loaded:
        m_blurOn = false;
        m_replaceOn = true;
        // The picture goes first, so it is already there when effect 2 is selected.
        m_cameraManager.setBackgroundImage(image);
        m_cameraManager.setEffect(2);
        if (SceneData *scene = sceneForEffectWrite()) {
            scene->replaceEnabled = true;
            scene->replaceBackgroundPath = path.toStdString();
            scene->blurEnabled = false;
            scene->greenEnabled = false;
        }
        break;
    }
    // Also reached after a failed load, so the button and the pipeline settings follow the cleared
    // flag.
    refreshEffectsButton();
    if (m_replaceOn)
        noteBackgroundEffectOn();
}

void MainWindow::onModelsLoadFinished(bool segmentationLoaded, const QString &folder)
{
    // Result and folder are both stored before the notice is considered, because its text names
    // the folder.
    m_segmentationModel = segmentationLoaded ? SegmentationModel::Loaded : SegmentationModel::Missing;
    m_modelFolder = folder;
    // A scene may have switched the effect on before the worker knew.
    if (m_blurOn || m_replaceOn)
        noteBackgroundEffectOn();
}

void MainWindow::noteBackgroundEffectOn()
{
    if (!backgroundEffectsUnavailable() || m_segmentationNoticeShown)
        return;
    // Set before the notice is shown, so later switches of blur or replacement do not bring it up
    // again.
    m_segmentationNoticeShown = true;
    qWarning() << "[MainWindow] 背景虚化/背景替换已打开, 但没有可用的人像分割模型, 画面保持原样; 模型目录:"
               << m_modelFolder;
    // Told without waiting: the switch may come from a plug-in command whose reply must not
    // wait for the user, and the picture goes on meanwhile.
    showRoundedNotice(this, tr("提示"),
                      tr("背景虚化和背景替换需要人像分割模型, 但没有找到可用的模型, 画面保持原样。\n\n"
                         "请把模型文件放入以下文件夹, 然后重新启动程序:\n%1")
                          .arg(QDir::toNativeSeparators(m_modelFolder)));
}

void MainWindow::onGreenBackgroundPathChanged(const QString &path)
{
    QImage image;
    const BackgroundLoad result = loadBackgroundImage(path, image);
    // A file that exists but does not decode passes this check: its path is remembered, while the
    // null image is held back below. Replacement is stricter and stores the path in the scene
    // after a successful decode.
    if (result == BackgroundLoad::Missing || result == BackgroundLoad::Unreadable)
        return;
    Configer::instance()->setString(QStringLiteral("Beautify/GreenBackgroundPath"), path);
    if (SceneData *scene = sceneForEffectWrite())
        scene->greenBackgroundPath = path.toStdString();
    // Replacement and chroma key share one background picture, so it is sent whether or not the
    // key is on.
    if (!image.isNull())
        m_cameraManager.setBackgroundImage(image);
}

void MainWindow::showEffectsPanel()
{
    BeautifyWidget *panel = m_beautifyWidget.data();
    if (!panel)
        return;
    if (m_effectsPanelNeverShown) {
        const QPoint g = mapToGlobal(QPoint(0, 0));
        // The first place puts the panel's left edge at the window's middle and centres it
        // vertically. For a 1200 by 800 window at (100, 100) and a 400 by 600 panel, that is (700,
        // 200).
        QRect place(g.x() + width() / 2, g.y() + (height() - panel->height()) / 2, panel->width(), panel->height());
        // Beside a window near the screen's edge that place lies partly off the screen, and with it
        // the panel's switches and its close button.
        const QRect area = screenArea();
        if (area.isValid())
            place = movedOnto(place, area);
        panel->move(place.topLeft());
        m_effectsPanelNeverShown = false;
    } else if (!panel->isVisible()) {
        // Where it was, but whole on the screen it is on: dragged near an edge and closed, it
        // would come back with its switches or its close button off the screen. An open panel
        // stays where the user holds it.
        const QRect was = panel->frameGeometry();
        // Finds no screen if the centre lies outside all of them, for instance after a monitor was
        // unplugged. The panel's own screen is used then.
        QScreen *on = QGuiApplication::screenAt(was.center());
        if (!on)
            on = panel->screen();
        const QRect area = on ? on->availableGeometry() : QRect();
        if (area.isValid()) {
            const QRect place = movedOnto(was, area);
            // frameGeometry() includes the window frame, and so does the position move() takes, so
            // the two corners can be compared and passed on directly.
            if (place.topLeft() != was.topLeft())
                panel->move(place.topLeft());
        }
    }
    panel->show();
    // An already open panel may be hidden behind other windows, so it is also brought to the front
    // and given the focus.
    panel->raise();
    panel->activateWindow();
}
