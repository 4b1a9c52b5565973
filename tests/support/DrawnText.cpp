/*
 * Captures the text a widget paints by rendering it into a paint device that has no pixels. The
 * device answers size and resolution queries from the widget, so layout matches the screen's
 * logical metrics, and its engine drops paths and pixmaps but records every text item. Boxes are
 * mapped through the painter's latest transform as they arrive, and the list is copied out once
 * rendering returns.
 */
#include "support/DrawnText.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTextItem>
#include <QTransform>
#include <QWidget>

namespace test {

namespace {

// Keeps the text items and nothing else. It claims every feature so that the painter hands text
// over as text rather than as outlines.
class TextEngine : public QPaintEngine {
public:
    TextEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The state carries just what changed, so the last transform is kept for the text items
        // that follow.
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        // The point is the left end of the baseline, so the top lies one ascent above it: at (10,
        // 20) with ascent 12, descent 4 and width 30, the box is (10, 8) sized 30 by 16 before
        // mapping.
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.append({item.text(), item.font(), m_transform.mapRect(box)});
    }
    Type type() const override { return QPaintEngine::User; }

    QList<DrawnText> texts;

private:
    QTransform m_transform;
};

class TextDevice : public QPaintDevice {
public:
    explicit TextDevice(const QWidget *widget) : m_widget(widget) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QList<DrawnText> texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_widget->width();
        case PdmHeight:
            return m_widget->height();
        case PdmWidthMM:
            return m_widget->widthMM();
        case PdmHeightMM:
            return m_widget->heightMM();
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_widget->logicalDpiX();
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_widget->logicalDpiY();
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    const QWidget *m_widget;
    // Mutable because paintEngine() is const yet has to hand out an engine the painter can change.
    mutable TextEngine m_engine;
};

} // namespace

QList<DrawnText> drawnTexts(QWidget *widget)
{
    TextDevice device(widget);
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.texts();
}

} // namespace test
