#pragma once

#include <QString>
#include <QStringList>

// What the virtual camera needs of the operating system: the softcam filter's three frame calls,
// and for its registration the friendly names of the video input devices and the system's COM
// registration tool. The base class answers as a machine without the filter; the simulated rig
// and tests install their own.
class SoftcamSystem {
public:
    // The filter's camera handle; opaque to its callers.
    using Camera = void *;

    virtual ~SoftcamSystem() = default;

    // Creates the virtual camera that other programs see; null when it cannot be created.
    virtual Camera scCreateCamera(int width, int height, float fps);
    // Hands the camera one picture: height rows of width × 3 bytes, blue first, each row padded to
    // a multiple of 4 bytes, top row first. The filter copies it before returning.
    virtual void scSendFrame(Camera camera, const void *pixels);
    virtual void scDeleteCamera(Camera camera);

    // Friendly names of every video input device; false when the enumeration itself failed.
    virtual bool videoInputFriendlyNames(QStringList &names);

    // Runs the registration tool on one filter DLL and waits for it; true when it ended with
    // success. `x32` selects the 32-bit tool.
    virtual bool runRegistrationTool(const QString &dllPath, bool unregister, bool x32);
};

// The process-wide system; a default one (a machine without the filter) until the rig or a test
// installs another. The installed object is not owned and must outlive its use.
SoftcamSystem *softcamSystem();
void setSoftcamSystem(SoftcamSystem *system);

// Installs a system for a scope and puts the previous one back.
class ScopedSoftcamSystem {
public:
    explicit ScopedSoftcamSystem(SoftcamSystem *system);
    ~ScopedSoftcamSystem();
    ScopedSoftcamSystem(const ScopedSoftcamSystem &) = delete;
    ScopedSoftcamSystem &operator=(const ScopedSoftcamSystem &) = delete;

private:
    SoftcamSystem *m_previous;
};
