#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Keeps the wheel from choosing for the user. A page that scrolls carries its drop-down lists,
// spin boxes and sliders under the pointer while the user wheels down it, and Qt lets each of them
// take the wheel (and the focus with it) as it passes. Guarded, such a control takes the wheel only
// once the user has given it the keyboard focus; before that the wheel goes on to what lies under
// it, so the page scrolls, or nothing happens where nothing scrolls. A click anywhere else under
// the root takes the focus from such a control again, also where what is clicked takes no focus
// itself, so that the wheel is never left with a control the user has moved away from. Nor does
// such a control keep a focus the user did not give it: Qt hands the focus on by itself when the
// control holding it is hidden (a page left for another) and when a window comes back with none,
// and a list that took it so would change under the next notch of the wheel. A focus given by
// code with no reason of the user's (setFocus() alone) stands only where it returns the focus to
// the control the user chose last.
class WheelGuard : public QObject {
public:
    // Guards every such control under `root` as it stands now; the guard lives as long as `root`.
    static WheelGuard *install(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QWidget *root);
    bool givenByTheUser(QWidget *control, Qt::FocusReason reason) const;
    void forget(QWidget *control);

    class ClickAway;
    ClickAway *m_clickAway = nullptr;
    // The control the user gave the focus to last (by a click or Tab), until the user moves it on.
    QPointer<QWidget> m_chosen;
};
