#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace test {

// Runs `action` from a polling timer on the active modal widget, so that it can answer a box whose
// exec() blocks the test. `action` returns true once it handled the widget; the helper fails the
// test when nothing was handled within `timeoutMs`.
void whenModal(std::function<bool(QWidget *)> action, int timeoutMs = 5000);

// Runs `step` every 5 ms from a timer until it returns true, from whichever event loop runs: a
// case that drives the program from here goes on even while a box holds the test's own call.
void poll(std::function<bool()> step, int timeoutMs = 5000);

// The visible message boxes whose text starts with `text`.
QList<QMessageBox *> visibleBoxes(const QString &text);

// How many visible boxes start with `text`; once there is one, every visible box is closed, so
// that boxes running loops of their own let a case end. 0 closes nothing.
int closeAllOnceShown(const QString &text);

// Like whenModal, but offers every visible top-level widget (modal or not).
void whenVisible(std::function<bool(QWidget *)> action, int timeoutMs = 5000);

// Clicks `button` on the next modal message box: the rounded dark box or a standard question box.
// `inspect` sees the box just before the click.
void answerMessageBox(QMessageBox::StandardButton button,
                      std::function<void(QMessageBox *)> inspect = {}, int timeoutMs = 5000);

// Types `text` into `widget` as key presses, Chinese included.
void typeText(QWidget *widget, const QString &text);

// How a scene-name dialog is answered: one of its buttons clicked, or a key pressed in its field.
enum class NameAnswer { OkButton, CancelButton, ReturnKey, EnterKey, EscapeKey };

// Types `name` into the next visible scene-name dialog (after clearing its field) and clicks its
// OK button, or Cancel when `accept` is false.
void enterSceneName(const QString &name, bool accept = true, int timeoutMs = 5000);
void enterSceneName(const QString &name, NameAnswer answer, int timeoutMs = 5000);

} // namespace test
