#pragma once

#include "camera/ICameraPreviewTarget.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

class QVideoSink;

// The processing pipeline's preview widget. It owns the video sink the camera manager routes the
// picture into, and the mirror, rotation, effect and frame-rate cap the pipeline applies.
class CameraVideoWidget : public QWidget, public ICameraPreviewTarget {
    Q_OBJECT
public:
    explicit CameraVideoWidget(QWidget *parent = nullptr);
    ~CameraVideoWidget() override;

    QVideoSink *videoSink() const override;
    void setMirrorH(bool on) override;
    void setMirrorV(bool on) override;
    void setRotation(int degrees) override;

    bool mirrorH() const { return m_mirrorH; }
    bool mirrorV() const { return m_mirrorV; }
    int rotation() const { return m_rotation; }

    // Written directly by the camera manager: the portrait effect and the frame-rate cap.
    int effect = 0;
    int maxFps = 0;

private:
    void pushTransform();

    QVideoSink *m_sink = nullptr;
    bool m_mirrorH = false;
    bool m_mirrorV = false;
    int m_rotation = 0;
    QMutex m_pictureMutex;
    QImage m_lastPicture;
};
