#pragma once

class QVideoSink;

// What the camera manager needs of the processing pipeline's preview widget: its video sink and
// the mirror and rotation it should show. The widget lives in a higher layer and implements this;
// it must be a QObject, so that the manager notices when it is destroyed while still attached.
class ICameraPreviewTarget {
public:
    virtual ~ICameraPreviewTarget() = default;

    virtual QVideoSink *videoSink() const = 0;
    virtual void setMirrorH(bool on) = 0;
    virtual void setMirrorV(bool on) = 0;
    // Any number of degrees; the widget folds it into 0 to 359.
    virtual void setRotation(int degrees) = 0;
};
