#include "widgets/RoundedMessageBox.h"

#include "widgets/RoundedBackground.h"

#include <QDialogButtonBox>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QFontMetrics>
#include <QTextDocument>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char *const kBoxStyle =
    "QMessageBox { background-color: transparent; border: none; padding: 15px; min-width: 360px;"
    " min-height: 130px; border-radius: 12px; }"
    "QLabel { color: #e6e6e6; font-size: 14px; padding: 5px 0px; qproperty-alignment: AlignCenter;"
    " background-color: transparent; }"
    "QLabel#qt_msgbox_label, QLabel#roundedText { color: white; font-weight: bold; font-size: 16px;"
    " padding: 0px 0px 10px 0px; qproperty-alignment: AlignCenter; }"

    "QLabel#qt_msgbox_icon_label, QLabel#qt_msgboxex_icon_label { min-width: 34px; max-width: 34px;"
    " min-height: 34px; max-height: 34px; padding: 0px 8px 0px 0px; background-color: transparent; }"
    "QPushButton { background-color: #2f2f2f; color: white; font-size: 14px; border: 1px solid #9a9a9a;"
    " border-radius: 8px; min-width: 80px; min-height: 24px; margin: 5px; padding: 8px 16px; }"
    "QPushButton:hover { background-color: #cc2b2b; border: 1px solid #ff8080; }"
    "QPushButton:pressed { background-color: #9f1d1d; }"
    "QDialogButtonBox#qt_msgbox_buttonbox { background-color: transparent; padding-top: 20px; }";

const QSize kMinimumSize(360, 130);
constexpr int kWindowMargin = 8; // between a box kept inside a window and the window's edges
constexpr int kAnchorGap = 8;    // between a box placed beside a widget and the widget
constexpr int kTextWidth = 420;  // the text's width where the box has room, as a message box's own

// The sideways scroll bar of the details and of a command line: thin, and visible on the dark field.
#define ROUNDED_SIDEWAYS_BAR \
    "QScrollBar:horizontal { height: 8px; background: #262626; border: none; margin: 0px; }" \
    "QScrollBar::handle:horizontal { background: #8a8a8a; border-radius: 4px; min-width: 24px; }" \
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }" \
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }"

const char *const kDetailsStyle =
    "QPlainTextEdit { color: #cfcfcf; background-color: #262626; border: 1px solid #555555; border-radius: 6px;"
    " font-size: 12px; padding: 4px; }" ROUNDED_SIDEWAYS_BAR;

const char *const kCommandStyle =
    "QPlainTextEdit { color: #f0f0f0; background-color: #262626; border: 1px solid #555555; border-radius: 6px;"
    " padding: 2px; }" ROUNDED_SIDEWAYS_BAR;

// Private to this file: callers only see the helpers.
class RoundedMessageBox : public QMessageBox {
public:
    explicit RoundedMessageBox(QWidget *parent) : QMessageBox(parent) {}
    ~RoundedMessageBox() override = default;

    void setup(const QString &title, const QString &text, QMessageBox::Icon icon,
               QMessageBox::StandardButtons buttons)
    {
        setWindowTitle(title);
        setText(text);
        setIcon(icon);
        setStandardButtons(buttons);

        setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
        setModal(true);

        setAttribute(Qt::WA_TranslucentBackground, true);
        setAttribute(Qt::WA_NoSystemBackground, true);
        setAttribute(Qt::WA_StyledBackground, true);
        setAutoFillBackground(true);

        QStyle::StandardPixmap which = QStyle::SP_MessageBoxInformation;
        switch (icon) {
        case QMessageBox::Warning: which = QStyle::SP_MessageBoxWarning; break;
        case QMessageBox::Critical: which = QStyle::SP_MessageBoxCritical; break;
        case QMessageBox::Question: which = QStyle::SP_MessageBoxQuestion; break;
        default: break;
        }
        const QPixmap standard = icon == QMessageBox::NoIcon ? QPixmap() : style()->standardPixmap(which, nullptr, this);
        if (!standard.isNull())
            setIconPixmap(standard.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));

        setGraphicsEffect(rounded::makeShadow(this));
        setStyleSheet(kBoxStyle);
    }

    // QMessageBox fixes its own size from its layout and ignores the style sheet's minimum; the
    // dark box keeps at least the size its style asks for.
    QSize sizeHint() const override { return QMessageBox::sizeHint().expandedTo(kMinimumSize); }

    // Shows `details` in a scrolling field between the text and the buttons.
    void addDetails(const QString &details)
    {
        auto *grid = qobject_cast<QGridLayout *>(layout());
        auto *buttons = findChild<QDialogButtonBox *>();
        const int at = grid && buttons ? grid->indexOf(buttons) : -1;
        if (at < 0)
            return;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        grid->removeWidget(buttons);
        auto *view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("roundedDetails"));
        view->setReadOnly(true);
        view->setPlainText(details);
        // A wrapped line breaks commands at their hyphens and blanks; each stays whole instead.
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setStyleSheet(QLatin1String(kDetailsStyle));
        view->setMinimumHeight(view->fontMetrics().lineSpacing() * 4);
        grid->addWidget(view, row, 0, 1, grid->columnCount());
        grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
    }

    // Shows the lines of the text that are one of `commands` apart from the prose around them,
    // each on a line that never wraps. The message's own label keeps the whole text, hidden.
    void showCommandsApart(const QStringList &commands)
    {
        auto *grid = qobject_cast<QGridLayout *>(layout());
        auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        const QStringList lines = text().split(QLatin1Char('\n'));
        const bool any = std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return commands.contains(line); });
        const int at = grid && label ? grid->indexOf(label) : -1;
        if (!any || at < 0)
            return;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        auto *content = new QWidget(this);
        content->setObjectName(QStringLiteral("roundedContent"));
        auto *stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        QStringList prose;
        const auto addProse = [&] {
            // The blank line before a command belongs to the prose above it, the one after to the gap.
            while (!prose.isEmpty() && prose.last().isEmpty())
                prose.removeLast();
            while (!prose.isEmpty() && prose.first().isEmpty())
                prose.removeFirst();
            if (prose.isEmpty())
                return;
            auto *part = new QLabel(prose.join(QLatin1Char('\n')), content);
            part->setObjectName(QStringLiteral("roundedText"));
            part->setTextFormat(Qt::PlainText);
            part->setWordWrap(true);
            stack->addWidget(part);
            prose.clear();
        };
        int widest = 0;
        for (const QString &line : lines) {
            if (!commands.contains(line)) {
                prose << line;
                continue;
            }
            addProse();
            stack->addWidget(commandLine(line, content));
            stack->addSpacing(10);
            widest = std::max(widest, QFontMetrics(commandFont()).horizontalAdvance(line));
        }
        addProse();
        for (QLabel *part : content->findChildren<QLabel *>())
            widest = std::max(widest, part->fontMetrics().horizontalAdvance(part->text()));
        // Wide enough to read where there is room; a box kept in a narrow window gives it up.
        content->setMinimumWidth(std::min(widest, kTextWidth));
        m_content = content;
        label->hide();
        grid->addWidget(content, row, column, rowSpan, columnSpan);
    }

    static QFont commandFont()
    {
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(13);
        font.setBold(false);
        return font;
    }

    // One line that never wraps, read-only but selectable, with a scroll bar under it where the
    // command is wider than the box: the whole command can be seen and copied as it stands.
    static QPlainTextEdit *commandLine(const QString &command, QWidget *parent)
    {
        auto *line = new QPlainTextEdit(parent);
        line->setObjectName(QStringLiteral("roundedCommand"));
        line->setFont(commandFont());
        line->setStyleSheet(QLatin1String(kCommandStyle));
        line->setPlainText(command);
        line->setReadOnly(true);
        line->setLineWrapMode(QPlainTextEdit::NoWrap);
        line->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        line->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        line->document()->setDocumentMargin(3);
        line->setToolTip(command);
        // Room for the line and for the scroll bar, which comes and goes with the box's width; the
        // scroll area asks its own style for the bar's height.
        line->ensurePolished();
        const int frame = 2 * (1 + 2);
        const int bar = std::max(line->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, line),
                                 line->horizontalScrollBar()->sizeHint().height());
        line->setFixedHeight(QFontMetrics(commandFont()).lineSpacing() + 2 * 3 + frame + bar);
        return line;
    }

    // Keeps the box within `window` (its frame less a margin), centred on it until dragged.
    void fitInside(QWidget *window) { m_window = window; }

    // Keeps the box beside `anchor` (global) and whole on `area`, whatever size it settles at.
    void placeNear(const QRect &anchor, const QRect &area)
    {
        m_anchored = true;
        m_anchor = anchor;
        m_anchorArea = area;
        move(roundedBoxPositionNear(anchor, sizeHint(), area));
    }

protected:
    // QMessageBox fixes its size again from its layout at every re-layout, including the ones that
    // arrive after it appeared, and the result can be smaller than the minimum; so the minimum is
    // restored after whatever event the box handled, and an anchored box follows its new size.
    bool event(QEvent *event) override
    {
        // A notice deletes itself when closed: the deferred deletion runs inside the base class's
        // handling, and then there is no box left to look after.
        const QPointer<RoundedMessageBox> alive(this);
        const bool handled = QMessageBox::event(event);
        if (!alive)
            return handled;
        if (width() < kMinimumSize.width() || height() < kMinimumSize.height()
            || minimumWidth() < kMinimumSize.width() || minimumHeight() < kMinimumSize.height()) {
            setFixedSize(size().expandedTo(kMinimumSize));
        }
        if (m_window && !m_dragged && event->type() != QEvent::Paint)
            keepInsideWindow();
        if (m_anchored && event->type() == QEvent::Resize) {
            const QPoint placed = roundedBoxPositionNear(m_anchor, size(), m_anchorArea);
            if (pos() != placed)
                move(placed);
        }
        return handled;
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_dragging = true;
            m_dragged = true;
            m_anchored = false; // placed by the user from now on
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        QWidget::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragging && (event->buttons() & Qt::LeftButton)) {
            move(event->globalPosition().toPoint() - m_dragOffset);
            event->accept();
            return;
        }
        QWidget::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_dragging = false;
        QWidget::mouseReleaseEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#1b1b1b"));
        painter.drawRoundedRect(r, 12, 12);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(220, 220, 220, 180), 1));
        painter.drawRoundedRect(r, 12, 12);
    }

private:
    // QMessageBox widens a long text to half the screen; a box kept in a narrow window wraps it
    // to the window's width instead, and the details field gives up height first.
    void keepInsideWindow()
    {
        // A window wider than its screen hangs partly off it; the box keeps to the part a user sees.
        QRect visible = m_window->frameGeometry();
        if (const QScreen *screen = m_window->screen()) {
            const QRect onScreen = visible.intersected(screen->availableGeometry());
            if (!onScreen.isEmpty())
                visible = onScreen;
        }
        const QRect room = visible.adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
        const int w = std::max(std::min(width(), room.width()), kMinimumSize.width());
        if (w < width())
            wrapTexts();
        int h = layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : height();
        h = std::max(std::min(h, room.height()), kMinimumSize.height());
        if (size() != QSize(w, h))
            setFixedSize(w, h);
        const QPoint centred = room.center() - QPoint(w / 2, h / 2);
        if (pos() != centred)
            move(centred);
    }

    // QMessageBox lets its text run on one line as long as that line is shorter than half the
    // screen, and a box made narrower than that line would cut it off at its edge: the texts
    // wrap instead. The box's own sizing undoes the wrapping whenever it runs; it runs again on a
    // layout request, which the wrapping itself posts and which is dropped here, so the two never
    // take turns.
    void wrapTexts()
    {
        bool changed = false;
        if (m_content && m_content->minimumWidth() > 0) {
            m_content->setMinimumWidth(0);
            changed = true;
        }
        for (QLabel *label : findChildren<QLabel *>()) {
            if (!label->wordWrap() && !label->text().isEmpty()) {
                label->setWordWrap(true);
                changed = true;
            }
        }
        if (!changed)
            return;
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        if (layout())
            layout()->activate();
    }

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    bool m_dragged = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    bool m_anchored = false;
    QRect m_anchor;
    QRect m_anchorArea;
};

int g_deferralDepth = 0;

int runBox(QWidget *parent, QWidget *anchor, const QString &title, const QString &text,
           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, const QString &details = QString(),
           const QStringList &commands = {})
{
    if (g_deferralDepth > 0 && buttons == QMessageBox::Ok) {
        const bool hadParent = parent != nullptr;
        QPointer<QWidget> parentGuard(parent);
        QPointer<QWidget> anchorGuard(anchor);
        QTimer::singleShot(0, QCoreApplication::instance(), [=] {
            // A box for a window that has gone since would only float alone.
            if (hadParent && !parentGuard)
                return;
            runBox(parentGuard.data(), anchorGuard.data(), title, text, icon, buttons, details, commands);
        });
        return QMessageBox::Ok;
    }
    RoundedMessageBox box(parent);
    box.setup(title, text, icon, buttons);
    box.showCommandsApart(commands);
    if (!details.isEmpty()) {
        box.addDetails(details);
        if (parent)
            box.fitInside(parent->window());
    }
    if (anchor && anchor->isVisible()) {
        box.adjustSize();
        const QRect placed(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QScreen *screen = QGuiApplication::screenAt(placed.center());
        if (!screen)
            screen = anchor->screen();
        box.placeNear(placed, screen ? screen->availableGeometry() : QRect());
    }
    return box.exec();
}

} // namespace

RoundedBoxDeferral::RoundedBoxDeferral()
{
    ++g_deferralDepth;
}

RoundedBoxDeferral::~RoundedBoxDeferral()
{
    --g_deferralDepth;
}

QPoint roundedBoxPositionAbove(int anchorCentreX, int anchorTop, const QSize &hint)
{
    return QPoint(anchorCentreX - hint.width() / 2, anchorTop - hint.height() - kAnchorGap);
}

QPoint roundedBoxPositionNear(const QRect &anchor, const QSize &size, const QRect &area)
{
    const QPoint above = roundedBoxPositionAbove(anchor.center().x(), anchor.top(), size);
    if (!area.isValid())
        return above;
    int y = above.y();
    const int below = anchor.bottom() + 1 + kAnchorGap;
    const int lowest = area.bottom() + 1 - size.height();
    // Below the anchor only where the room above is too low: the anchor stays uncovered either way.
    if (y < area.top() && below <= lowest)
        y = below;
    // A screen too low for both keeps the box's top, where its title is, on it.
    y = std::max(area.top(), std::min(y, lowest));
    const int x = std::max(area.left(), std::min(above.x(), area.right() + 1 - size.width()));
    return QPoint(x, y);
}

int showRoundedInformation(QWidget *parent, const QString &title, const QString &text,
                           QMessageBox::StandardButtons buttons)
{
    return runBox(parent, nullptr, title, text, QMessageBox::Information, buttons);
}

int showRoundedInformationAbove(QWidget *parent, QWidget *anchor, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons)
{
    return runBox(parent, anchor, title, text, QMessageBox::Information, buttons);
}

int showRoundedWarning(QWidget *parent, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons)
{
    return runBox(parent, nullptr, title, text, QMessageBox::Warning, buttons);
}

int showRoundedWarningWithDetails(QWidget *parent, const QString &title, const QString &text, const QString &details,
                                  QMessageBox::StandardButtons buttons, const QStringList &commands)
{
    return runBox(parent, nullptr, title, text, QMessageBox::Warning, buttons, details, commands);
}

QMessageBox *openRoundedBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                            const QStringList &commands)
{
    auto *box = new RoundedMessageBox(parent);
    box->setup(title, text, icon, QMessageBox::Ok);
    box->showCommandsApart(commands);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->open();
    return box;
}

void showRoundedNotice(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new RoundedMessageBox(parent);
    box->setup(title, text, QMessageBox::Information, QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->setAttribute(Qt::WA_ShowWithoutActivating, true);
    box->show();
}
