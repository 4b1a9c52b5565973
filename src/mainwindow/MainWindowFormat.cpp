/*
 * Keeps the format list, the camera's stream and the scene's picture transform in step. Formats
 * travel as text such as "1920*1080 30FPS", written by one function and read back by its
 * counterpart. A choice in the list is parsed and switches the camera and the virtual camera. In
 * the other direction, arriving frames or the running stream pick the matching list item, unless a
 * valid active scene fixes the format. Rotation and mirroring live in the scene and are pushed to
 * the camera on each change, and the frame rate badge is computed from frames counted between
 * ticks.
 */
#include "mainwindow/CaptureFormats.h"
#include "mainwindow/MainWindow.h"

#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"

#include <QComboBox>
#include <QDebug>
#include <QIcon>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cmath>
#include <cstdlib>

QString MainWindow::formatResolutionFps(int width, int height, int fps)
{
    return QStringLiteral("%1*%2 %3FPS").arg(width).arg(height).arg(fps);
}

// Accepts a size as numbers, like "1280x720 30 fps", or as a label, like "4k 30FPS", in either
// letter case. The outputs are filled on success and are 0 on failure.
bool MainWindow::parseResolutionFps(const QString &text, int &width, int &height, int &fps)
{
    width = 0;
    height = 0;
    fps = 0;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;

    // Static, so the pattern is built once. At least one space must separate height and rate, or
    // the digits of the two could not be told apart.
    static const QRegularExpression explicitSize(QStringLiteral(R"(^\s*(\d+)\s*[*xX]\s*(\d+)\s+(\d+)\s*FPS\s*$)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression labelledSize(QStringLiteral(R"(^\s*(720P|1080P|2K|4K)\s+(\d+)\s*FPS\s*$)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    int w = 0;
    int h = 0;
    int rate = 0;
    // toInt() gives 0 for digits beyond the int range, which the check below rejects.
    if (const QRegularExpressionMatch m = explicitSize.match(trimmed); m.hasMatch()) {
        w = m.captured(1).toInt();
        h = m.captured(2).toInt();
        rate = m.captured(3).toInt();
    } else if (const QRegularExpressionMatch m = labelledSize.match(trimmed); m.hasMatch()) {
        const QString label = m.captured(1).toUpper();
        for (const CaptureFormats::Preset &preset : CaptureFormats::kPresets) {
            // A label the presets do not contain leaves width and height at 0 and is rejected
            // below like any other bad text.
            if (label == QLatin1String(preset.label)) {
                w = preset.width;
                h = preset.height;
            }
        }
        rate = m.captured(2).toInt();
    }
    // A text with a zero size or rate leaves all three at 0, so that no caller acts on half a
    // format.
    if (w <= 0 || h <= 0 || rate <= 0)
        return false;
    width = w;
    height = h;
    fps = rate;
    return true;
}

// The order of the preferred rates decides, not their size: the first one the camera streams wins.
// A result of 0 means that none fits, and rateForStoredFormat relies on it.
int MainWindow::pickDefaultFps(int width, int height) const
{
    for (int rate : CaptureFormats::kPreferredRates) {
        if (m_cameraManager.streamsAt(QSize(width, height), rate))
            return rate;
    }
    return 0;
}

// The rate a stored format of this size runs at on the open camera, the rate the format list offers
// it at: the first preferred rate the camera streams at that size, else the highest it reports for
// the size (a 25 fps camera runs a scene saved at 30 at 25). The stored rate only for a size the
// camera does not offer, where no rate would stream.
int MainWindow::rateForStoredFormat(int width, int height, int storedRate) const
{
    if (const int preferred = pickDefaultFps(width, height))
        return preferred;
    const QSize size(width, height);
    for (const ResolutionEntry &entry : m_cameraManager.getSupportedResolutions()) {
        // Rounded, since cameras report fractions: 29.97 becomes 30. A rate that rounds to 0 is
        // skipped, as parseResolutionFps would refuse a format with it.
        const long reported = std::lround(entry.maxFps);
        if (entry.resolution == size && reported >= 1)
            return int(reported);
    }
    return storedRate;
}

// Compares the items' data, not their visible text, ignoring case and outer spaces. Both a null
// list and a text without a match give -1.
int MainWindow::findComboIndexByData(QComboBox *combo, const QString &text)
{
    if (!combo)
        return -1;
    const QString wanted = text.trimmed();
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString().trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void MainWindow::onFormatComboChanged(int index)
{
    if (!m_formatCombo || index < 0)
        return;
    QString text = m_formatCombo->itemData(index).toString().trimmed();
    // Items without data are taken by their visible text, which then has to be in the same format.
    if (text.isEmpty())
        text = m_formatCombo->itemText(index).trimmed();

    SceneData *scene = liveScene();
    const bool mirrorH = scene && scene->hMirror;
    const bool mirrorV = scene && scene->vMirror;
    const int rotation = scene ? scene->rotateAngle : 0;

    if (m_fpsBadge) {
        m_fpsBadge->setText(QStringLiteral("0 FPS"));
        m_fpsBadge->adjustSize();
        positionFpsBadge();
        m_fpsBadge->hide();
    }
    // Frames counted at the old format must not enter the first rate shown for the new one.
    m_fpsFrameCount = 0;
    m_lastFrameStartTime = -1;

    if (scene)
        scene->deviceResolution = text.toStdString();

    int width = 0;
    int height = 0;
    int rate = 0;
    if (!parseResolutionFps(text, width, height, rate)) {
        qWarning() << "分辨率数据格式错误：" << text;
        // Returns before the camera is touched, so a text that cannot be parsed leaves the running
        // stream as it is.
        return;
    }
    invalidateDeviceCapsCache();
    // Both video widgets are hidden before the switch, so the last picture of the old format does
    // not stand there while the stream reopens.
    if (m_videoWidget) {
        m_videoWidget->setSuspended(true);
        m_videoWidget->hide();
    }
    if (m_directVideoWidget)
        m_directVideoWidget->hide();
    m_cameraManager.switchCameraConfig(QSize(width, height), rate);
    m_captureFps = rate;
    // The timer fires from the event loop, so the transform and virtual camera calls below are
    // done before finishFormatSwitch runs, although they come later in the text.
    QTimer::singleShot(300, this, &MainWindow::finishFormatSwitch);
    // The camera reopens its stream for the new format; the transform is pushed again so the
    // first new frame already shows it.
    m_cameraManager.setRotation(rotation);
    m_cameraManager.setMirrorH(mirrorH);
    m_cameraManager.setMirrorV(mirrorV);
    if (m_virtualCamera) {
        // The virtual camera gets the same size and rate as the capture, so its output matches the
        // format just chosen.
        m_virtualCamera->setResolution(width, height);
        m_virtualCamera->setFps(rate);
    }
}

// Lets the first usable frame choose the list item. The earlier connection is dropped first, so
// calling this repeatedly leaves at most one hook in place.
void MainWindow::armFormatSyncFrameHook()
{
    disconnect(m_formatSyncConnection);
    m_formatSyncConnection = QMetaObject::Connection();

    const SceneData *scene = liveScene();
    if (!m_cameraReady || !scene || !scene->devicePreview || !m_formatCombo || m_formatCombo->count() == 0)
        return;
    if (m_sceneActive && scene->valid)
        return;

    // Frames have to be taken from the widget the current output path draws to.
    QVideoSink *sink = nullptr;
    if (m_cameraManager.useVideoOutput() && m_directVideoWidget)
        sink = m_directVideoWidget->videoSink();
    else if (m_videoWidget)
        sink = m_videoWidget->videoSink();
    if (!sink)
        return;

    m_formatSyncConnection = connect(
        sink, &QVideoSink::videoFrameChanged, this,
        [this](const QVideoFrame &frame) {
            // Checked again for each frame, because a valid scene may have become active since the
            // hook was set. The hook then removes itself.
            if (!isFormatComboUsable()) {
                disconnect(m_formatSyncConnection);
                m_formatSyncConnection = QMetaObject::Connection();
                return;
            }
            // An invalid or sizeless frame is skipped with the hook still in place, so the next
            // one gets its chance.
            if (!frame.isValid())
                return;
            QSize size = frame.size();
            if (!size.isValid())
                size = frame.surfaceFormat().frameSize();
            if (!size.isValid())
                return;
            // The hook goes away on the first match. Without a match it stays and tries again with
            // the following frames.
            if (selectFormatComboForFrame(size, frame.surfaceFormat().frameRate())) {
                disconnect(m_formatSyncConnection);
                m_formatSyncConnection = QMetaObject::Connection();
            }
        },
        Qt::QueuedConnection);
}

bool MainWindow::isFormatComboUsable() const
{
    if (!m_formatCombo || m_formatCombo->count() == 0)
        return false;
    const SceneData *scene = liveScene();
    // A valid scene's own format stands; the camera's frames must not overrule it.
    return !(m_sceneActive && scene && scene->valid);
}

bool MainWindow::selectFormatComboForFrame(const QSize &size, double fps)
{
    if (!m_formatCombo || m_formatCombo->count() == 0 || size.width() <= 0 || size.height() <= 0)
        return false;
    auto formatText = [this](int i) {
        const QString data = m_formatCombo->itemData(i).toString().trimmed();
        return data.isEmpty() ? m_formatCombo->itemText(i).trimmed() : data;
    };
    int width = 0;
    int height = 0;
    int rate = 0;
    const int current = m_formatCombo->currentIndex();
    // An item that already has the frame's size is kept whatever its rate, so the user's choice
    // among several rates of one size is not overruled by a measured or missing one.
    if (current >= 0 && parseResolutionFps(formatText(current), width, height, rate) && width == size.width()
        && height == size.height()) {
        m_captureFps = rate;
        return true;
    }

    // Rounds to the nearest whole rate, 29.97 to 30, and assumes 30 when the frame carries no
    // rate.
    const int wanted = fps > 0 ? int(fps + 0.5) : 30;
    int best = -1;
    int bestDistance = 0;
    int bestRate = 0;
    for (int i = 0; i < m_formatCombo->count(); ++i) {
        if (!parseResolutionFps(formatText(i), width, height, rate) || width != size.width()
            || height != size.height())
            continue;
        const int distance = std::abs(rate - wanted);
        // Strictly smaller, so the earlier item wins a tie: for 25 wanted, items at 30 and 20 are
        // both 5 away and the first listed is taken.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            bestRate = rate;
        }
    }
    if (best < 0)
        return false;
    // Uses the saved rate, because the loop's own variable holds whatever the last item was parsed
    // to.
    m_captureFps = bestRate;
    // The list is just following a stream that already runs. Without the blocker this would look
    // like a user's choice and could start a format switch.
    const QSignalBlocker blocker(m_formatCombo);
    m_formatCombo->setCurrentIndex(best);
    return true;
}

// The list item of the format the camera's stream is set to; -1 without a stream or an item for
// it. A format streams at the top of its rate span, so that is the rate its item names.
int MainWindow::runningFormatItem() const
{
    if (!m_formatCombo)
        return -1;
    const platform::CameraFormat running = m_cameraManager.currentCameraFormat();
    if (running.isNull())
        return -1;
    for (int i = 0; i < m_formatCombo->count(); ++i) {
        int width = 0;
        int height = 0;
        int rate = 0;
        // Half a frame either way takes in the NTSC rates (29.97 runs as the 30 FPS item).
        if (parseResolutionFps(m_formatCombo->itemData(i).toString(), width, height, rate)
            && QSize(width, height) == running.resolution && UvcCameraManager::streamsAt(running, rate))
            return i;
    }
    return -1;
}

void MainWindow::rotateLeft()
{
    if (m_rotateLeftButton)
        m_rotateLeftButton->setIcon(QIcon(QStringLiteral(":/res/picture/rotate_left.png")));
    SceneData *scene = liveScene();
    if (!scene)
        return;
    // Stays within 0..359 for an angle that starts there: from 0 it goes to -90 and then to 270.
    // The cast is needed because the subtraction yields an int.
    scene->rotateAngle = qint16(scene->rotateAngle - 90);
    if (scene->rotateAngle < 0)
        scene->rotateAngle = qint16(scene->rotateAngle + 360);
    m_cameraManager.setRotation(scene->rotateAngle);
    updatePreviewPath();
}

void MainWindow::rotateRight()
{
    if (m_rotateRightButton)
        m_rotateRightButton->setIcon(QIcon(QStringLiteral(":/res/picture/rorate_right.png")));
    SceneData *scene = liveScene();
    if (!scene)
        return;
    scene->rotateAngle = qint16(scene->rotateAngle + 90);
    // Wraps a full turn, so 270 plus 90 becomes 0 and not 360.
    if (scene->rotateAngle > 359)
        scene->rotateAngle = qint16(scene->rotateAngle - 360);
    m_cameraManager.setRotation(scene->rotateAngle);
    updatePreviewPath();
}

void MainWindow::toggleFlipHorizontal()
{
    SceneData *scene = liveScene();
    if (!scene)
        return;
    // Flipped in the scene first; the icon and the camera then both follow the new value. Without
    // a scene nothing happens.
    scene->hMirror = !scene->hMirror;
    if (m_flipHorizontalButton)
        m_flipHorizontalButton->setIcon(QIcon(scene->hMirror ? QStringLiteral(":/res/picture/flip_horizontally_select.png")
                                                             : QStringLiteral(":/res/picture/flip_horizontally.png")));
    m_cameraManager.setMirrorH(scene->hMirror);
    updatePreviewPath();
}

void MainWindow::toggleFlipVertical()
{
    SceneData *scene = liveScene();
    if (!scene)
        return;
    scene->vMirror = !scene->vMirror;
    if (m_flipVerticalButton)
        m_flipVerticalButton->setIcon(QIcon(scene->vMirror ? QStringLiteral(":/res/picture/flip_vertically_select.png")
                                                           : QStringLiteral(":/res/picture/flip_vertically.png")));
    m_cameraManager.setMirrorV(scene->vMirror);
    updatePreviewPath();
}

// Scales the count to one second by the real interval, so a late tick does not distort it: 45
// frames in 1500 ms give 30. A zero or negative interval gives 0 and avoids the division.
int MainWindow::fpsBadgeRate(int frameCount, qint64 intervalMs)
{
    if (intervalMs <= 0)
        return 0;
    const long long rate = std::llround(double(frameCount) * 1000.0 / double(intervalMs));
    return rate < 0 ? 0 : int(rate);
}

void MainWindow::updateFpsBadge()
{
    if (!m_fpsBadge)
        return;
    const SceneData *scene = liveScene();
    if (!scene || !scene->devicePreview) {
        m_fpsBadge->hide();
        // Cleared while there is no camera preview, so leftover frames do not inflate the first
        // rate after it returns.
        m_fpsFrameCount = 0;
        m_lastFrameStartTime = -1;
        return;
    }
    if (!m_fpsClock.isValid()) {
        m_fpsClock.start();
        m_fpsLastTickMs = 0;
    }
    const qint64 elapsed = m_fpsClock.elapsed();
    // The first tick has no earlier one to measure from and is counted as a full second.
    const qint64 interval = m_fpsLastTickMs <= 0 ? 1000 : elapsed - m_fpsLastTickMs;
    m_fpsLastTickMs = elapsed;
    const int rate = fpsBadgeRate(m_fpsFrameCount, interval);
    // Reset after the rate is taken, so each frame counts towards one interval.
    m_fpsFrameCount = 0;
    m_fpsBadge->setText(QStringLiteral("%1 FPS").arg(rate));
    // Resized before it is positioned, because the width changes with the number of digits.
    m_fpsBadge->adjustSize();
    positionFpsBadge();
    m_fpsBadge->hide();
}
