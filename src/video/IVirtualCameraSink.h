#pragma once

class QImage;

// What the preview widget needs of the virtual camera output: whether it runs, and a way to offer
// it a processed picture. Called on the GUI thread only.
class IVirtualCameraSink {
public:
    virtual ~IVirtualCameraSink() = default;

    virtual bool isActive() const = 0;
    virtual void pushFrame(const QImage &image) = 0;
};
