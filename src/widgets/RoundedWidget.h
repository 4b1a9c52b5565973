#pragma once

#include <QColor>
#include <QWidget>

// A container that paints a rounded fill inside a 15-pixel transparent band carrying a drop
// shadow. Without a parent it is a frameless translucent window.
class RoundedWidget : public QWidget {
    Q_OBJECT
public:
    explicit RoundedWidget(QWidget *parent = nullptr);
    ~RoundedWidget() override;

    // The colour shows with the next paint; nothing is repainted here.
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setShadowEnabled(bool enabled);
    bool isShadowEnabled() const { return m_shadowEnabled; }

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor = Qt::white;
    bool m_shadowEnabled = true;
};
