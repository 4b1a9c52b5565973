#pragma once

#include <QComboBox>

// A drop-down whose chosen entry (a device name) can be longer than the box is wide: the box shows
// it shortened with "…" and carries the whole name as its tooltip; the open list shows every name
// whole.
class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    // The chosen entry as painted at the present width.
    QString shownText() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRoom() const;
    void syncToolTip();
};
