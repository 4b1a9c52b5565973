#pragma once

#include <QString>
#include <QStringList>

// What the virtual-camera registration needs of the operating system: the friendly names of the
// video input devices and the system's COM registration tool. Tests install a scripted system.
class SoftcamSystem {
public:
    virtual ~SoftcamSystem() = default;

    // Friendly names of every video input device; false when the enumeration itself failed.
    virtual bool videoInputFriendlyNames(QStringList &names);

    // Runs the registration tool on one filter DLL and waits for it; true when it ended with
    // success. `x32` selects the 32-bit tool.
    virtual bool runRegistrationTool(const QString &dllPath, bool unregister, bool x32);
};

// The process-wide system; a default one (a machine without DirectShow) until a test installs
// another. The installed object is not owned and must outlive its use.
SoftcamSystem *softcamSystem();
void setSoftcamSystem(SoftcamSystem *system);
