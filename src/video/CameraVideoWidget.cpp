#include "video/CameraVideoWidget.h"

#include <QMutexLocker>
#include <QVideoSink>

CameraVideoWidget::CameraVideoWidget(QWidget *parent) : QWidget(parent), m_sink(new QVideoSink(this))
{
}

CameraVideoWidget::~CameraVideoWidget() = default;

QVideoSink *CameraVideoWidget::videoSink() const
{
    return m_sink;
}

void CameraVideoWidget::setMirrorH(bool on)
{
    if (m_mirrorH == on)
        return;
    m_mirrorH = on;
    pushTransform();
}

void CameraVideoWidget::setMirrorV(bool on)
{
    if (m_mirrorV == on)
        return;
    m_mirrorV = on;
    pushTransform();
}

void CameraVideoWidget::setRotation(int degrees)
{
    const int folded = ((degrees % 360) + 360) % 360;
    if (m_rotation == folded)
        return;
    m_rotation = folded;
    pushTransform();
}

void CameraVideoWidget::pushTransform()
{
    // The cached picture was drawn with the old transform.
    {
        QMutexLocker lock(&m_pictureMutex);
        m_lastPicture = QImage();
    }
    update();
}
