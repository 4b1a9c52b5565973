#include "mainwindow/MainWindow.h"

#include "mainwindow/OverlayWidget.h"
#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedMessageBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVideoWidget>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

namespace {

// The grip along every side of the frameless window.
constexpr int kEdgeMargin = 20;
// The transparent band around the rounded panel and the title bar inside it: a press between
// them, away from the sides, moves the window.
constexpr int kShadowMargin = 15;
constexpr int kTitleBandBottom = kShadowMargin + 46;

enum Edge { None = 0, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

Qt::CursorShape cursorForEdge(int edge)
{
    switch (edge) {
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// The program needs a screen under the point; when there is none (the point lies between or off
// the screens) the primary screen's area stands in.
QRect availableGeometryAt(const QPoint &globalPos)
{
    QScreen *screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QString picture(const char *name)
{
    return QStringLiteral(":/res/picture/") + QLatin1String(name);
}

} // namespace

// ---- edges, move and the title buttons ----------------------------------------------------

int MainWindow::hitTestEdge(const QPoint &p) const
{
    const int w = width();
    const int h = height();
    const bool left = p.x() <= kEdgeMargin;
    const bool right = p.x() >= w - kEdgeMargin;
    const bool top = p.y() <= kEdgeMargin;
    const bool bottom = p.y() >= h - kEdgeMargin;
    if (left && top)
        return TopLeft;
    if (right && top)
        return TopRight;
    if (left && bottom)
        return BottomLeft;
    if (right && bottom)
        return BottomRight;
    if (left)
        return Left;
    if (right)
        return Right;
    if (top)
        return Top;
    if (bottom)
        return Bottom;
    return None;
}

void MainWindow::updateEdgeCursor(int edge)
{
    if (edge == None)
        unsetCursor();
    else
        setCursor(cursorForEdge(edge));
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // A combo box opens its list on a press; near an edge that press must not also grab the frame.
    for (QWidget *w = childAt(pos); w && w != this; w = w->parentWidget()) {
        if (qobject_cast<QComboBox *>(w)) {
            event->ignore();
            return;
        }
    }
    m_pressGlobalPos = event->globalPosition().toPoint();
    m_pressFrameGeometry = frameGeometry();
    m_resizeEdge = hitTestEdge(pos);
    if (m_resizeEdge != None) {
        // Frames for the virtual camera would show the window's half-drawn resize.
        if (m_videoWidget)
            m_videoWidget->setVirtualCameraOutputPaused(true);
        qDebug() << "MainWindow::mousePressEvent → Edge" << m_resizeEdge;
    } else if (pos.y() <= kTitleBandBottom && pos.x() >= kShadowMargin && pos.x() <= width() - kShadowMargin) {
        // Without a native window, or when the system refuses, the window simply stays.
        if (QWindow *handle = windowHandle())
            handle->startSystemMove();
        if (m_videoWidget)
            m_videoWidget->setVirtualCameraOutputPaused(true);
    }
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_resizeEdge != None && (event->buttons() & Qt::LeftButton))
        resizeFromEdge(event->globalPosition().toPoint());
    else
        updateEdgeCursor(hitTestEdge(event->position().toPoint()));
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_videoWidget)
        m_videoWidget->setVirtualCameraOutputPaused(false);
    m_resizeEdge = None;
    unsetCursor();
    event->accept();
}

void MainWindow::leaveEvent(QEvent *event)
{
    unsetCursor();
    QMainWindow::leaveEvent(event);
}

void MainWindow::resizeFromEdge(const QPoint &globalPos)
{
    const QPoint delta = globalPos - m_pressGlobalPos;
    QRect r = m_pressFrameGeometry;
    // The wide minimum holds only while the current scene shows the preview; before the scene file
    // is read there is no record, and the window is as narrow as with the preview off.
    const bool previewing = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size()
                            && m_scenes[m_currentSceneIndex].devicePreview;
    const int minW = previewing ? m_minWidth : m_collapsedWidth;
    const QRect area = availableGeometryAt(globalPos);
    const int minH = minimumHeightOn(area);

    const bool leftEdge = m_resizeEdge == Left || m_resizeEdge == TopLeft || m_resizeEdge == BottomLeft;
    const bool rightEdge = m_resizeEdge == Right || m_resizeEdge == TopRight || m_resizeEdge == BottomRight;
    const bool topEdge = m_resizeEdge == Top || m_resizeEdge == TopLeft || m_resizeEdge == TopRight;
    const bool bottomEdge = m_resizeEdge == Bottom || m_resizeEdge == BottomLeft || m_resizeEdge == BottomRight;
    if (!leftEdge && !rightEdge && !topEdge && !bottomEdge)
        return;
    // QRect's right and bottom are the last pixel inside, so a side minW pixels from the other is
    // minW - 1 past it.
    if (leftEdge)
        r.setLeft(std::max(area.left(), std::min(r.left() + delta.x(), r.right() - minW + 1)));
    if (rightEdge)
        r.setRight(std::min(area.right(), std::max(r.right() + delta.x(), r.left() + minW - 1)));
    if (topEdge)
        r.setTop(std::max(area.top(), std::min(r.top() + delta.y(), r.bottom() - minH + 1)));
    if (bottomEdge)
        r.setBottom(std::min(area.bottom(), std::max(r.bottom() + delta.y(), r.top() + minH - 1)));
    if (r.width() < minW)
        r.setWidth(minW);
    if (r.height() < minH)
        r.setHeight(minH);
    r = r.intersected(area);
    if (r != frameGeometry())
        setGeometry(r);
}

QRect MainWindow::screenArea() const
{
    QScreen *on = screen();
    if (!on)
        on = QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect();
}

int MainWindow::minimumHeightOn(const QRect &area) const
{
    return area.isValid() ? std::min(m_minHeight, area.height()) : m_minHeight;
}

void MainWindow::keepOnScreen(const QRect &area)
{
    if (!area.isValid())
        return;
    // The band a window frame would add; none for this frameless window, but a window system may
    // still give it one.
    const QSize frameExtra = frameGeometry().size() - size();
    const int fittingHeight = area.height() - frameExtra.height();
    if (height() > fittingHeight)
        resize(width(), fittingHeight);
    const QRect frame = movedOnto(QRect(frameGeometry().topLeft(), size() + frameExtra), area);
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

QRect MainWindow::movedOnto(QRect rect, const QRect &area)
{
    // A window larger than the area keeps on it what cannot be done without: the title bar at the
    // top, and at the right its buttons and the control panel.
    rect.moveLeft(std::max(rect.left(), area.left()));
    rect.moveRight(std::min(rect.right(), area.right()));
    rect.moveBottom(std::min(rect.bottom(), area.bottom()));
    rect.moveTop(std::max(rect.top(), area.top()));
    return rect;
}

void MainWindow::onMaximizeRestoreClicked()
{
    qDebug() << "onMaximizeRestoreClicked";
    SceneData *scene = (m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size())
                           ? &m_scenes[m_currentSceneIndex]
                           : nullptr;
    if (m_maximized) {
        if (m_normalGeometry.isValid())
            setGeometry(m_normalGeometry);
        m_maximized = false;
        if (scene)
            scene->widgetFullscreen = false;
        return;
    }
    m_normalGeometry = frameGeometry();
    if (scene) {
        scene->beforeFullscreen.x = qint16(m_normalGeometry.x());
        scene->beforeFullscreen.y = qint16(m_normalGeometry.y());
        scene->beforeFullscreen.width = quint16(m_normalGeometry.width());
        scene->beforeFullscreen.height = quint16(m_normalGeometry.height());
    }
    const QRect area = availableGeometryAt(QCursor::pos());
    // The rounded panel sits inside the transparent band; the band goes past the area's borders so
    // that the panel itself covers the area exactly.
    setGeometry(area.x() - kShadowMargin, area.y() - kShadowMargin, area.width() + 2 * kShadowMargin,
                area.height() + 2 * kShadowMargin);
    m_maximized = true;
    if (scene)
        scene->widgetFullscreen = true;
}

void MainWindow::initListeners_TitleBar()
{
    QWidget *central = centralWidget();
    if (auto *minimize = central->findChild<QPushButton *>(QStringLiteral("minimizeButton")))
        connect(minimize, &QPushButton::clicked, this, [this] { onMinimizeClicked(); });
    connect(m_maximizeButton, &QPushButton::clicked, this, [this] { onMaximizeButtonClicked(); });
    connect(m_restoreButton, &QPushButton::clicked, this, [this] { onMaximizeButtonClicked(); });
    if (auto *closeButton = central->findChild<QPushButton *>(QStringLiteral("closeButton")))
        connect(closeButton, &QPushButton::clicked, this, [this] { onCloseClicked(); });
}

void MainWindow::onMinimizeClicked()
{
    qDebug() << "showMinimized";
    showMinimized();
}

void MainWindow::onMaximizeButtonClicked()
{
    onMaximizeRestoreClicked();
    m_maximizeButton->setVisible(!m_maximized);
    m_restoreButton->setVisible(m_maximized);
}

void MainWindow::onCloseClicked()
{
    qDebug() << "close";
    // The window manager's close and a signal to the process arrive at the same close handling.
    close();
}

// ---- the application-wide filter ----------------------------------------------------------

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();

    if (type == QEvent::Show) {
        if (m_audioInputCombo && watched == m_audioInputCombo->view())
            widenComboPopup(m_audioInputCombo);
        else if (m_deviceCombo && watched == m_deviceCombo->view())
            widenComboPopup(m_deviceCombo);
    }

    if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool enter = type == QEvent::Enter;
        if (watched == m_rotateLeftButton) {
            m_rotateLeftButton->setIcon(
                QIcon(picture(enter ? "rotate_left_select.png" : "rotate_left.png")));
        } else if (watched == m_rotateRightButton) {
            m_rotateRightButton->setIcon(
                QIcon(picture(enter ? "rorate_right_select.png" : "rorate_right.png")));
        } else if (watched == m_flipHorizontalButton || watched == m_flipVerticalButton) {
            const bool horizontal = watched == m_flipHorizontalButton;
            const bool hasScene = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size();
            // While the scene mirrors, the highlighted icon marks that state and hovering leaves it.
            if (!hasScene
                || (horizontal ? m_scenes[m_currentSceneIndex].hMirror : m_scenes[m_currentSceneIndex].vMirror))
                return QMainWindow::eventFilter(watched, event);
            QToolButton *button = horizontal ? m_flipHorizontalButton : m_flipVerticalButton;
            if (horizontal)
                button->setIcon(QIcon(picture(enter ? "flip_horizontally_select.png" : "flip_horizontally.png")));
            else
                button->setIcon(QIcon(picture(enter ? "flip_vertically_select.png" : "flip_vertically.png")));
        }
    }

    if (m_sceneListScrollArea
        && (watched == m_sceneListScrollArea || watched == m_sceneListScrollArea->viewport())) {
        QScrollBar *bar = m_sceneListScrollArea->horizontalScrollBar();
        switch (type) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            if (bar && bar->maximum() > 0) {
                bar->show();
                m_sceneScrollBarHideTimer->start(1000);
            }
            break;
        case QEvent::Leave:
            m_sceneScrollBarHideTimer->start(450);
            break;
        case QEvent::Wheel:
            if (bar) {
                // The strip only scrolls sideways, so the ordinary wheel moves it.
                bar->setValue(bar->value() - static_cast<QWheelEvent *>(event)->angleDelta().y());
                if (bar->maximum() > 0) {
                    bar->show();
                    m_sceneScrollBarHideTimer->start(1400);
                }
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }

    if (type == QEvent::MouseMove) {
        // Child widgets take the moves near the edges; the resize cursor must show over them too.
        auto *move = static_cast<QMouseEvent *>(event);
        const bool leftHeld = move->buttons() & Qt::LeftButton;
        if (m_resizeEdge != None && !leftHeld) {
            m_resizeEdge = None;
            unsetCursor();
        }
        if (m_resizeEdge == None && !leftHeld) {
            const QPoint local = mapFromGlobal(move->globalPosition().toPoint());
            if (rect().contains(local))
                updateEdgeCursor(hitTestEdge(local));
            else
                unsetCursor();
        }
    }

    if (type == QEvent::Resize && watched == m_tabPanel && m_sleepOverlay) {
        m_sleepOverlay->raise();
        m_sleepOverlay->setGeometry(m_tabPanel->rect());
    }

    return QMainWindow::eventFilter(watched, event);
}

// ---- show, activation, move and the rate badge ----------------------------------------------

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        // A laptop screen is lower than the window: centred as it is, its title bar would lie above
        // the screen's top.
        const QRect area = primary->availableGeometry();
        keepOnScreen(area);
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(movedOnto(frame, area).topLeft());
    }
    m_shownOnce = true;
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The badge is a tool window of its own; left up it would float over whatever comes to the front.
    if (event->type() == QEvent::ActivationChange && m_fpsBadge)
        m_fpsBadge->hide();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    positionFpsBadge();
    if (m_fpsBadge && m_fpsBadge->isVisible())
        m_fpsBadge->raise();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    keepPtzPageHeight();
}

void MainWindow::keepPtzPageHeight()
{
    // The PTZ page's parts share out its height by stretch and claim no least height of their
    // own: in a window lower than the usual minimum (on a lower screen) they would be squeezed
    // until the position buttons vanish. The page keeps the height it has at the usual minimum
    // instead, and scrolls for the rest, as the other pages do. Every page's view is as high as
    // the one shown, which has its size already while the PTZ page may not.
    QWidget *content = m_ptzPage ? m_ptzPage->widget() : nullptr;
    const auto *shown = m_tabWidget ? qobject_cast<const QAbstractScrollArea *>(m_tabWidget->currentWidget()) : nullptr;
    if (!content || !shown)
        return;
    const int usual = shown->maximumViewportSize().height() + m_minHeight - height();
    content->setMinimumHeight(std::max(0, usual));
}

void MainWindow::positionFpsBadge()
{
    if (!m_fpsBadge)
        return;
    QWidget *reference = m_previewContainer;
    if (m_directVideoWidget && m_directVideoWidget->isVisible())
        reference = m_directVideoWidget;
    else if (m_videoWidget && m_videoWidget->isVisible())
        reference = m_videoWidget;
    if (reference)
        m_fpsBadge->move(reference->mapToGlobal(QPoint(14, 14)));
}

void MainWindow::raiseFpsBadge()
{
    positionFpsBadge();
    if (m_fpsBadge && m_fpsBadge->isVisible())
        m_fpsBadge->raise();
}

void MainWindow::resumePreviewAndRaiseFpsBadge()
{
    if (m_videoWidget)
        m_videoWidget->setSuspended(false);
    raiseFpsBadge();
}

void MainWindow::finishFormatSwitch()
{
    updatePreviewPath();
    if (m_videoWidget) {
        m_videoWidget->setSuspended(false);
        m_videoWidget->markSinkReset();
    }
    positionFpsBadge();
    QTimer::singleShot(120, this, &MainWindow::raiseFpsBadge);
    if (m_fpsBadge)
        m_fpsBadge->raise();
}

void MainWindow::hideSceneScrollBar()
{
    if (m_sceneListScrollArea)
        m_sceneListScrollArea->horizontalScrollBar()->hide();
}

void MainWindow::showBoxOfKind(BoxKind kind, const QString &title, const QString &text, const QStringList &commands)
{
    // The box waits for nobody: the report may come inside a plug-in command or the recorder's
    // own call, which a box must not hold up, and a box running its own event loop would take the
    // next one inside it. A plug-in that asks again and again gets one box of each kind, the
    // newest, rather than a stack of them.
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (kind) {
    case BoxKind::RecordingBrokeOff:
    case BoxKind::DeviceAsleep:
    case BoxKind::PhotoWithoutPicture:
        icon = QMessageBox::Information;
        break;
    case BoxKind::RecordingWithoutPicture:
    case BoxKind::RecordingNotFinished:
    case BoxKind::PhotoNotSaved:
    case BoxKind::VirtualCameraNotStarted:
    case BoxKind::VirtualCameraRefused:
        break;
    }
    QPointer<QWidget> &open = m_boxesOfKind[int(kind)];
    if (open)
        open->close();
    open = openRoundedBox(this, icon, title, text, commands);
}
