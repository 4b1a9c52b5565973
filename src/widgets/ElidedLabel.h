#pragma once

#include <QLabel>

// A one-line label for texts that can outgrow their room (file paths): where the text does not fit
// it paints it shortened with "…" and carries the whole text as its tooltip. text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideMiddle);

    // The text as painted at the present width.
    QString shownText() const;
    bool isCut() const { return shownText() != text(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRoom() const;
    void syncToolTip();

    Qt::TextElideMode m_mode;
};
