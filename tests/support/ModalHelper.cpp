/*
 * Lets a test script its answer to a dialog before making the call that blocks on it. The waiting
 * helpers return at once and leave behind a Poller, whose timer ticks in whichever event loop runs
 * next, the nested one of an exec() included. A closure returns false for "not yet" and true for
 * "handled", and that result alone decides whether polling goes on. answerMessageBox builds on
 * whenModal, and enterSceneName on whenVisible.
 */
#include "support/ModalHelper.h"

#include "widgets/InputSceneNameDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace test {
namespace {

// Polls until its handler reports success or the time is up, then deletes itself.
class Poller : public QObject {
public:
    Poller(std::function<bool()> handler, int timeoutMs) : m_handler(std::move(handler)), m_timeoutMs(timeoutMs)
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

private:
    void poll()
    {
        // The object outlives finish() until its deferred delete runs; the flag makes a late call
        // do nothing.
        if (m_done)
            return;
        // Tried before the clock is read, so a handler that succeeds on a tick just past the limit
        // still counts.
        if (m_handler()) {
            finish();
            return;
        }
        if (m_clock.elapsed() > m_timeoutMs) {
            // Records the failure without leaving the function, so finish() still runs.
            ADD_FAILURE() << "no modal widget was handled within " << m_timeoutMs << " ms";
            finish();
        }
    }
    void finish()
    {
        m_done = true;
        m_timer.stop();
        // poll() runs inside the timeout signal of m_timer, a member; deleting here directly would
        // destroy the timer while it is emitting.
        deleteLater();
    }

    std::function<bool()> m_handler;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_done = false;
};

} // namespace

void whenModal(std::function<bool(QWidget *)> action, int timeoutMs)
{
    // No parent and no stored pointer: the poller owns itself until finish().
    new Poller(
        [action = std::move(action)] {
            QWidget *modal = QApplication::activeModalWidget();
            return modal && modal->isVisible() && action(modal);
        },
        timeoutMs);
}

void poll(std::function<bool()> step, int timeoutMs)
{
    new Poller(std::move(step), timeoutMs);
}

QList<QMessageBox *> visibleBoxes(const QString &text)
{
    QList<QMessageBox *> boxes;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible() && box->text().startsWith(text))
            boxes << box;
    }
    return boxes;
}

int closeAllOnceShown(const QString &text)
{
    // A null prefix matches every text, so the loop below also closes boxes that do not start with
    // `text`.
    const int shown = int(visibleBoxes(text).size());
    if (shown > 0) {
        for (QMessageBox *box : visibleBoxes(QString()))
            box->reject();
    }
    return shown;
}

void whenVisible(std::function<bool(QWidget *)> action, int timeoutMs)
{
    new Poller(
        [action = std::move(action)] {
            const auto widgets = QApplication::topLevelWidgets();
            // The list was taken before any action ran, so an action that returns false must not
            // delete other top-level widgets.
            for (QWidget *w : widgets) {
                if (w->isVisible() && action(w))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

void answerMessageBox(QMessageBox::StandardButton button, std::function<void(QMessageBox *)> inspect, int timeoutMs)
{
    whenModal(
        [button, inspect = std::move(inspect)](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            // Another kind of modal widget is left alone and the poll goes on.
            if (!box)
                return false;
            QAbstractButton *target = box->button(button);
            if (!target) {
                ADD_FAILURE() << "the message box has no button " << int(button);
                box->reject();
                // True although the button is missing: false would ask again on a later tick and
                // could report the same fault twice.
                return true;
            }
            // Runs before the click, as the click may close the box.
            if (inspect)
                inspect(box);
            target->click();
            return true;
        },
        timeoutMs);
}

void typeText(QWidget *widget, const QString &text)
{
    // QTest::keyClicks only knows ASCII; a key event that carries the text types anything.
    for (const QChar ch : text) {
        // One event per UTF-16 unit, so a character outside the basic plane arrives as two
        // surrogate halves. sendEvent delivers at once, which lets the events live on the stack.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

void enterSceneName(const QString &name, bool accept, int timeoutMs)
{
    enterSceneName(name, accept ? NameAnswer::OkButton : NameAnswer::CancelButton, timeoutMs);
}

void enterSceneName(const QString &name, NameAnswer answer, int timeoutMs)
{
    whenVisible(
        [name, answer](QWidget *w) {
            auto *dialog = qobject_cast<InputSceneNameDialog *>(w);
            if (!dialog)
                return false;
            QLineEdit *field = dialog->nameEdit();
            // Without this the name would be added to whatever text the dialog starts with.
            field->clear();
            typeText(field, name);
            switch (answer) {
            case NameAnswer::OkButton:
                dialog->okButton()->click();
                break;
            case NameAnswer::CancelButton:
                dialog->cancelButton()->click();
                break;
            case NameAnswer::ReturnKey:
                // Both keys go to the field, not to the dialog, so the case also covers how the
                // field passes them on.
                QTest::keyClick(field, Qt::Key_Return);
                break;
            case NameAnswer::EnterKey:
                QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
                break;
            case NameAnswer::EscapeKey:
                QTest::keyClick(field, Qt::Key_Escape);
                break;
            }
            return true;
        },
        timeoutMs);
}

} // namespace test
