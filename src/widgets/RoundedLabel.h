#pragma once

#include <QColor>
#include <QLabel>

// A rounded, shadowed container built on QLabel. It never draws its own text or pixmap: only its
// child widgets appear on the fill.
class RoundedLabel : public QLabel {
    Q_OBJECT
public:
    explicit RoundedLabel(QWidget *parent = nullptr);
    ~RoundedLabel() override;

    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setShadowEnabled(bool enabled);
    bool isShadowEnabled() const { return m_shadowEnabled; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor = Qt::white;
    bool m_shadowEnabled = true;
};
