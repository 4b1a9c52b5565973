#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/PhotoFile.h"
#include "video/CameraRecorder.h"
#include "video/CameraVideoWidget.h"
#include "video/RecordFormat.h"
#include "widgets/CompletionToastWidget.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedMessageBox.h"

#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMediaDevices>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>

namespace {

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The photo's file name from the local time of the shot; a name already taken (two shots in one
// millisecond, as a plug-in burst makes) gets a counter so that neither photo is lost.
QString freePhotoPath(const QDir &folder, const QDateTime &when)
{
    const QString stem = when.toString(QStringLiteral("yy_MM_dd_HH_mm_ss_zzz"));
    QString path = folder.filePath(stem + QStringLiteral(".jpg"));
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1_%2.jpg").arg(stem).arg(n));
    return path;
}

// A grab of a preview that draws into a window of its own shows the empty panel behind it: its
// inner part (clear of the frame and the rounded corners) is one flat colour. That is no picture
// of the camera.
bool holdsNoPicture(const QImage &image)
{
    if (image.isNull())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int inset = std::max(2, std::min(argb.width(), argb.height()) / 8);
    const QRect inner = argb.rect().adjusted(inset, inset, -inset, -inset);
    if (inner.isEmpty())
        return true;
    const QRgb first = argb.pixel(inner.topLeft());
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = inner.left(); x <= inner.right(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

// What went wrong with a recording's file, for the user, in the interface's language; the
// system's text carries the details.
QString wordedFault(RecordingFault::Kind fault, const QString &systemText, const QString &path = QString())
{
    switch (fault) {
    case RecordingFault::Kind::None: return QString();
    case RecordingFault::Kind::DiskFull: return MainWindow::tr("磁盘空间不足。");
    case RecordingFault::Kind::QuotaExceeded: return MainWindow::tr("磁盘配额已用完。");
    case RecordingFault::Kind::Writing: return MainWindow::tr("录制文件无法写入：%1").arg(systemText);
    case RecordingFault::Kind::VideoEncoding: return MainWindow::tr("视频编码失败：%1").arg(systemText);
    case RecordingFault::Kind::AudioEncoding: return MainWindow::tr("音频编码失败：%1").arg(systemText);
    case RecordingFault::Kind::PictureConversion: return MainWindow::tr("画面无法转换为视频格式。");
    case RecordingFault::Kind::FileNotCreated:
        return MainWindow::tr("无法创建录制文件 %1：%2").arg(QDir::toNativeSeparators(path), systemText);
    case RecordingFault::Kind::EncoderMissing: return MainWindow::tr("缺少 H.264 或 AAC 编码器。");
    case RecordingFault::Kind::UnsupportedContainer: return MainWindow::tr("不支持的容器格式：%1").arg(systemText);
    case RecordingFault::Kind::OutOfMemory: return MainWindow::tr("内存不足。");
    }
    return QString();
}

// Why a photo was not saved, in the interface's language around the system's text. A full disk
// and a used-up quota are said as they are for recordings.
QString wordedPhotoFault(const PhotoFile::Outcome &outcome)
{
    if (outcome.error == 0)
        return MainWindow::tr("照片无法编码：%1").arg(outcome.systemText);
    const RecordingFault::Kind kind = outcome.created ? RecordingFault::ofWriteError(outcome.error)
                                                      : RecordingFault::ofCreateError(outcome.error);
    switch (kind) {
    case RecordingFault::Kind::DiskFull:
    case RecordingFault::Kind::QuotaExceeded:
    case RecordingFault::Kind::OutOfMemory: return wordedFault(kind, outcome.systemText);
    default: break;
    }
    return outcome.created ? MainWindow::tr("照片无法写入：%1").arg(outcome.systemText)
                           : MainWindow::tr("无法创建照片文件：%1").arg(outcome.systemText);
}

QImage grabbedPicture(QWidget *widget)
{
    if (!widget)
        return QImage();
    const QImage image = widget->grab().toImage();
    return holdsNoPicture(image) ? QImage() : image;
}

} // namespace

int MainWindow::recordButtonWidth(const QToolButton *button, bool recording)
{
    constexpr int idleWidth = 60;
    if (!recording)
        return idleWidth;
    // The time's digits change every second; with the widest digit in each place the button
    // never needs to grow while it runs.
    const QFontMetrics metrics(button->font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    const int time = 6 * digit + 2 * metrics.horizontalAdvance(QLatin1Char(':'));
    // The style keeps 4 pixels between the icon and the text; 4 more on each side keep the text
    // off the rounded edges.
    return std::max(idleWidth, button->iconSize().width() + 4 + time + 8);
}

void MainWindow::setRecordButtonLook(bool recording)
{
    if (!m_recordButton)
        return;
    m_recordButton->setToolButtonStyle(recording ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
    // A recording that ends by a fault or a start that is refused sends no last time, which
    // would otherwise bring the caption back.
    if (!recording)
        m_recordButton->setText(tr("录制"));
    m_recordButton->setObjectName(recording ? QStringLiteral("selected") : QStringLiteral("normal"));
    repolish(m_recordButton);
    // Measured after the re-polish, in the font of the look it now has.
    m_recordButton->setFixedSize(recordButtonWidth(m_recordButton, recording), 36);
    if (m_menuRow)
        m_menuRow->update();
}

MainWindow::ActionOutcome MainWindow::setRecording(bool on)
{
    if (on) {
        if (!m_cameraManager.getCaptureSession()) {
            showBoxOfKind(BoxKind::DeviceAsleep, tr("提示"), tr("设备未唤醒！"));
            return {false, tr("设备未唤醒！")};
        }
        m_isRecording = true;
        setRecordButtonLook(true);

        if (!m_recorder) {
            m_recorder = new CameraRecorder(this, m_services.recorderEnvironment);
            m_recorder->setOutputDirectory(DataFolders::recordingsDir(userJsonDir()));
            connect(m_recorder, &CameraRecorder::timerUpdated, this,
                    [this](const QString &text) { onRecordTimerUpdated(text); });
            connect(m_recorder, &CameraRecorder::recordingError, this,
                    [this](const QString &error) { onRecordingFailed(error); });
            // The file of a stopped recording is finished away from the window; it says how that
            // went once it is complete.
            connect(m_recorder, &CameraRecorder::recordingFinished, this,
                    [this](const QString &path, bool kept, RecordingFault::Kind fault, const QString &faultText) {
                        onRecordingFinished(path, kept, wordedFault(fault, faultText));
                    });
        }
        const RecordFormat format = recordFormatFromText(m_recordFormat);
        m_recorder->setMediaFormat(format.format);
        m_recorder->setFileExtension(format.extension);
        if (m_recorder->isRecording())
            m_recorder->stop();
        m_recorder->setSourceFrameRate(m_captureFps);
        m_recorder->setExternalFrameMode(true);

        const SceneData *scene = liveScene();
        const bool withSound = !scene || scene->recordWithAudio;
        m_recorder->setAudioEnabled(withSound);
        if (withSound)
            applyRecorderAudioDevice();

        if (m_videoWidget) {
            // A start after a failed one must not feed every frame twice.
            disconnect(m_videoWidget, &CameraVideoWidget::outputImageReady, m_recorder, &CameraRecorder::pushFrame);
            disconnect(m_videoWidget, &CameraVideoWidget::frameDropped, m_recorder, &CameraRecorder::countLostFrame);
            connect(m_videoWidget, &CameraVideoWidget::outputImageReady, m_recorder, &CameraRecorder::pushFrame,
                    Qt::QueuedConnection);
            connect(m_videoWidget, &CameraVideoWidget::frameDropped, m_recorder, &CameraRecorder::countLostFrame);
            m_videoWidget->setRecordingActive(true);
        }
        m_recordingFailure.clear();
        if (!m_recorder->start()) {
            // The recorder has said why through its error signal, which ended the recording;
            // this catches a refusal that said nothing.
            if (m_isRecording)
                onRecordingFailed(QString());
            return {false, m_recordingFailure};
        }
        updatePreviewPath();
        notifyIpcStateChanged();
        return {true, QString()};
    }

    m_isRecording = false;
    setRecordButtonLook(false);
    if (m_recorder && m_recorder->isRecording()) {
        // Returns at once; the announcement follows when the file is complete.
        m_awaitedRecordings.insert(m_recorder->stop());
    }
    endRecordingFeed();
    updatePreviewPath();
    notifyIpcStateChanged();
    return {true, QString()};
}

void MainWindow::endRecordingFeed()
{
    if (m_videoWidget && m_recorder) {
        disconnect(m_videoWidget, &CameraVideoWidget::outputImageReady, m_recorder, &CameraRecorder::pushFrame);
        disconnect(m_videoWidget, &CameraVideoWidget::frameDropped, m_recorder, &CameraRecorder::countLostFrame);
    }
    if (m_videoWidget)
        m_videoWidget->setRecordingActive(false);
}

void MainWindow::onRecordingFailed(const QString &error)
{
    if (!m_isRecording)
        return;
    qWarning() << "[MainWindow] 录制失败:" << error;
    m_isRecording = false;
    setRecordButtonLook(false);
    endRecordingFeed();
    updatePreviewPath();
    notifyIpcStateChanged();
    // A fault the recorder met, or one that refused the start, is worded here; only a refusal no
    // user can bring about has the recorder's text alone.
    const bool worded = m_recorder && m_recorder->lastFault() != RecordingFault::Kind::None;
    const QString cause =
        worded ? wordedFault(m_recorder->lastFault(), m_recorder->lastFaultText(), m_recorder->lastFaultPath()) : error;
    m_recordingFailure = cause;
    QString text = tr("录制失败：%1").arg(cause);
    // A file that stands holds what came before the break; the user need not think it all lost.
    // Its name is enough: it lies in "recordings", in the folder that "保存路径" opens.
    const QString kept = m_recorder ? m_recorder->lastKeptPart() : QString();
    if (!kept.isEmpty())
        text += QLatin1Char('\n') + tr("出错前录下的部分已保留：%1").arg(QFileInfo(kept).fileName());
    showBoxOfKind(BoxKind::RecordingBrokeOff, tr("提示"), text);
}

void MainWindow::onRecordingFinished(const QString &path, bool kept, const QString &fault)
{
    // A recording that broke off was announced when it did; a later one's file must not take the
    // announcement of one still being finished.
    if (!m_awaitedRecordings.remove(path))
        return;
    if (kept && fault.isEmpty()) {
        auto *toast = new CompletionToastWidget(this, 0, DataFolders::recordingsDir(userJsonDir()));
        toast->showToast(3000);
        return;
    }
    QString text;
    if (!fault.isEmpty()) {
        text = tr("保存失败：%1").arg(QDir::toNativeSeparators(path)) + QLatin1Char('\n') + fault;
        if (kept)
            text += QLatin1Char('\n') + tr("出错前录下的部分已保留。");
    } else {
        // Nothing failed and still no file: the encoder writes none without a picture.
        text = tr("录制文件未生成：没有画面送达录制器。");
    }
    showBoxOfKind(fault.isEmpty() ? BoxKind::RecordingWithoutPicture : BoxKind::RecordingNotFinished, tr("提示"),
                  text);
}

MainWindow::ActionOutcome MainWindow::takePhoto()
{
    // Neither is told to the user, whose photo button is disabled while the preview is off; a
    // plug-in hears it in its reply, worded like the causes the window does tell.
    const SceneData *scene = liveScene();
    if (!scene)
        return {false, tr("当前没有场景")};
    if (!scene->devicePreview || (!m_videoWidget && !m_directVideoWidget))
        return {false, tr("预览未开启")};

    QImage picture;
    if (m_videoWidget && m_videoWidget->isVisible())
        picture = m_videoWidget->currentImage();
    const bool directShown = m_directVideoWidget && m_directVideoWidget->isVisible();
    if (picture.isNull() && directShown) {
        // The direct preview draws into a native window that a grab does not see; its sink still
        // holds the frame it shows.
        if (QVideoSink *sink = m_directVideoWidget->videoSink()) {
            const bool mirrorH = m_videoWidget ? m_videoWidget->mirrorH() : scene->hMirror;
            const bool mirrorV = m_videoWidget ? m_videoWidget->mirrorV() : scene->vMirror;
            const int rotation = m_videoWidget ? m_videoWidget->rotation() : scene->rotateAngle;
            picture = CameraVideoWidget::pictureOfFrame(sink->videoFrame(), mirrorH, mirrorV, rotation);
        }
    }
    if (picture.isNull() && directShown)
        picture = grabbedPicture(m_directVideoWidget);
    if (picture.isNull())
        picture = grabbedPicture(m_previewContainer);
    if (picture.isNull()) {
        showBoxOfKind(BoxKind::PhotoWithoutPicture, tr("提示"), tr("当前无可用画面，请稍后再试。"));
        return {false, tr("当前无可用画面，请稍后再试。")};
    }

    const QString folder = DataFolders::picturesDir(userJsonDir());
    QDir().mkpath(folder);
    const QString path = freePhotoPath(QDir(folder), m_services.now());
    const PhotoFile::Outcome saved = PhotoFile::write(path, picture, 95, m_services.photoFaults);
    if (saved.written) {
        auto *toast = new CompletionToastWidget(this, 1, folder);
        toast->showToast(2000);
        return {true, QString()};
    }
    qWarning().noquote() << "[MainWindow] 照片保存失败:" << path << saved.systemText;
    const QString cause = wordedPhotoFault(saved);
    showBoxOfKind(BoxKind::PhotoNotSaved, tr("提示"), tr("保存失败：%1").arg(path) + QLatin1Char('\n') + cause);
    return {false, path + QStringLiteral(": ") + cause};
}

void MainWindow::toggleRecordWithAudio()
{
    SceneData *scene = liveScene();
    if (!scene)
        return;
    scene->recordWithAudio = !scene->recordWithAudio;
    if (m_micButton) {
        m_micButton->setObjectName(scene->recordWithAudio ? QStringLiteral("selected") : QStringLiteral("normal"));
        repolish(m_micButton);
    }
    if (m_recorder) {
        m_recorder->setAudioEnabled(scene->recordWithAudio);
        if (scene->recordWithAudio)
            applyRecorderAudioDevice();
    }
    updateMicLevelState();
}

void MainWindow::applyRecorderAudioDevice()
{
    if (!m_recorder)
        return;
    // The chosen microphone comes from the same list the recorder opens, so it is handed over as is.
    const MicrophoneInfo microphone = resolveMicrophone();
    if (!microphone.isNull())
        m_recorder->setAudioDevice(microphone);
    m_recorder->setVolume(1.0f);
}

void MainWindow::onRecordFormatChanged(int index)
{
    if (!m_recordFormatCombo)
        return;
    const QString text = m_recordFormatCombo->itemData(index).toString().trimmed().toLower();
    if (text.isEmpty())
        return;
    m_recordFormat = text;
    Configer::instance()->setString(QStringLiteral("CameraConfig/RecordFileFormat"), text);
    if (m_recorder) {
        // The recorder reads these at its next start, so a running file keeps its container.
        const RecordFormat format = recordFormatFromText(text);
        m_recorder->setMediaFormat(format.format);
        m_recorder->setFileExtension(format.extension);
    }
}

void MainWindow::onRecordTimerUpdated(const QString &text)
{
    if (!m_recordButton)
        return;
    m_recordButton->setToolButtonStyle(m_isRecording ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
    m_recordButton->setText(m_isRecording ? text : tr("录制"));
}

void MainWindow::openDataFolder()
{
    const QString folder = QDir::cleanPath(userJsonDir() + QStringLiteral("../"));
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
