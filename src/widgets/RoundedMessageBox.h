#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

// Modal dark message boxes: frameless, rounded, shadowed, draggable with the left button. Each
// returns the standard button that was clicked.
int showRoundedInformation(QWidget *parent, const QString &title, const QString &text,
                           QMessageBox::StandardButtons buttons);
// Places the box centred above `anchor`, 8 pixels over its top, when the anchor is visible; moved
// (below the anchor, when the room above is too low) so that it lies whole on the anchor's screen.
int showRoundedInformationAbove(QWidget *parent, QWidget *anchor, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons);
int showRoundedWarning(QWidget *parent, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons);
// A warning followed by `details` (log lines, say) in a scrolling read-only field, the box kept
// inside its parent's window and centred on it however long the details are. Each line of the
// details stays one line, scrolled sideways, so that a command in it is never broken. A line of
// `text` that is one of `commands` is shown apart: one line that never wraps, selectable and
// scrolled sideways, so that it can be copied as it stands.
int showRoundedWarningWithDetails(QWidget *parent, const QString &title, const QString &text, const QString &details,
                                  QMessageBox::StandardButtons buttons, const QStringList &commands = {});

// An informing box (Ok alone) that does not wait: it is shown beside the parent without taking
// the keyboard from it, the call returns at once, and the box deletes itself when closed. For
// notices that must not hold up the window's work or a remote command's reply.
void showRoundedNotice(QWidget *parent, const QString &title, const QString &text);

// A box (Ok alone) that holds its parent's window like the others but does not wait: no event
// loop of its own runs, so boxes that come while it is open never nest inside it. Returns the box,
// which deletes itself when closed; a caller may close it to put another in its place.
// Lines of `text` that are one of `commands` are shown apart, as above.
QMessageBox *openRoundedBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                            const QStringList &commands = {});

// Top-left corner of a box of size `hint` centred above an anchor whose global centre x and top
// are given.
QPoint roundedBoxPositionAbove(int anchorCentreX, int anchorTop, const QSize &hint);
// Top-left corner of a box of `size` beside an anchor whose global rectangle is given, whole on
// `area` (an invalid area sets no bounds): the place above the anchor, moved sideways as little as
// the area asks; below the anchor when the area leaves too little room above it.
QPoint roundedBoxPositionNear(const QRect &anchor, const QSize &size, const QRect &area);

// While one of these lives (GUI thread), a box that only informs (Ok is its one button) is not run
// in place: it is posted to show once control is back in the event loop, and the call returns Ok
// at once. Remote commands use it so that a box never holds their reply.
class RoundedBoxDeferral {
public:
    RoundedBoxDeferral();
    ~RoundedBoxDeferral();
    RoundedBoxDeferral(const RoundedBoxDeferral &) = delete;
    RoundedBoxDeferral &operator=(const RoundedBoxDeferral &) = delete;
};
