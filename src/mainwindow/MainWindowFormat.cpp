#include "mainwindow/CaptureFormats.h"
#include "mainwindow/MainWindow.h"

#include <QComboBox>
#include <QRegularExpression>

QString MainWindow::formatResolutionFps(int width, int height, int fps)
{
    return QStringLiteral("%1*%2 %3FPS").arg(width).arg(height).arg(fps);
}

bool MainWindow::parseResolutionFps(const QString &text, int &width, int &height, int &fps)
{
    width = 0;
    height = 0;
    fps = 0;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;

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

int MainWindow::pickDefaultFps(int width, int height) const
{
    for (int rate : CaptureFormats::kPreferredRates) {
        if (m_cameraManager.isFormatSupported(QSize(width, height), rate))
            return rate;
    }
    return 0;
}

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

void MainWindow::onFormatComboChanged(int) {}
void MainWindow::armFormatSyncFrameHook() {}
bool MainWindow::isFormatComboUsable() const { return false; }
bool MainWindow::selectFormatComboForFrame(const QSize &, double) { return false; }
void MainWindow::rotateLeft() {}
void MainWindow::rotateRight() {}
void MainWindow::toggleFlipHorizontal() {}
void MainWindow::toggleFlipVertical() {}
void MainWindow::updateFpsBadge() {}
