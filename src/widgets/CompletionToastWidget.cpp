/*
 * Shows a short-lived frameless card near the middle of its parent, with a link that opens the
 * folder given at construction. The constructor prepares label and timer but shows nothing;
 * showToast places the window and starts the countdown. Timer and link both end in close(), which
 * also deletes the object, so create it with new and do not rely on a plain pointer to it
 * afterwards.
 */
#include "widgets/CompletionToastWidget.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// A kind of 0 selects the recording text, any other value the photo text. The folder is made
// absolute at once, so a later change of working directory cannot redirect it.
CompletionToastWidget::CompletionToastWidget(QWidget *parent, int kind, const QString &path)
    : QWidget(parent), m_kind(kind), m_folderPath(QDir(path).absolutePath())
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setFixedHeight(76);
    setMinimumWidth(296);
    setMaximumWidth(416);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(38, 23, 38, 23);
    layout->setSpacing(0);

    const QString title = kind == 0 ? tr("录制完成") : tr("拍照完成");
    const QString link = QStringLiteral("<a href=\"open\" style=\"color:#4a9eff;text-decoration:none;\">%1</a>")
                             .arg(tr("点击"));
    m_messageLabel = new QLabel(tr("%1，请%2查看").arg(title, link), this);
    m_messageLabel->setTextFormat(Qt::RichText);
    // With this off, a click emits linkActivated instead of making Qt open the link target itself.
    m_messageLabel->setOpenExternalLinks(false);
    m_messageLabel->setStyleSheet("QLabel { background-color: transparent; color: #e0e0e0; font-size: 14px; }");
    m_messageLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_messageLabel, 0, Qt::AlignCenter);
    connect(m_messageLabel, &QLabel::linkActivated, this, &CompletionToastWidget::onLinkActivated);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &QWidget::close);
}

void CompletionToastWidget::showToast(int durationMs)
{
    // The size must be settled before centring: with a parent centre of (500, 400) and a width of
    // 296, the corner lands at (352, 282).
    adjustSize();
    if (QWidget *owner = parentWidget()) {
        const QPoint c = owner->mapToGlobal(owner->rect().center());
        move(c.x() - width() / 2, c.y() - height() / 2 - 80);
    }
    show();
    raise();
    activateWindow();
    m_closeTimer->start(durationMs);
}

void CompletionToastWidget::onLinkActivated(QString)
{
    m_closeTimer->stop();
    // The folder may have been removed since the file was written; the file manager needs it.
    if (!QDir(m_folderPath).exists())
        QDir().mkpath(m_folderPath);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_folderPath));
    close();
}

void CompletionToastWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    const QRectF card(8, 8, width() - 16, height() - 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawRoundedRect(card.adjusted(-4, 2, 4, 10), 16, 16);

    painter.setBrush(QColor("#2c2c2c"));
    painter.drawRoundedRect(card, 12, 12);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor("#888888"), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The inset of 1 and radius of 11 keep the 1.5 wide border inside the card, whose own radius
    // is 12.
    painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), 11, 11);
}
