#pragma once

#include <QObject>

class QWidget;

// Keeps the wheel from choosing for the user. A page that scrolls carries its drop-down lists,
// spin boxes and sliders under the pointer while the user wheels down it, and Qt lets each of them
// take the wheel (and the focus with it) as it passes. Guarded, such a control takes the wheel only
// once the user has given it the keyboard focus; before that the wheel goes on to what lies under
// it, so the page scrolls, or nothing happens where nothing scrolls. A click anywhere else under
// the root takes the focus from such a control again, also where what is clicked takes no focus
// itself, so that the wheel is never left with a control the user has moved away from.
class WheelGuard : public QObject {
public:
    // Guards every such control under `root` as it stands now; the guard lives as long as `root`.
    static WheelGuard *install(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QWidget *root);
};
