#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the virtual camera needs of the operating system: the softcam filter's three frame calls,
// and for its registration the friendly names of the video input devices and the system's COM
// registration tool, or, where the virtual camera is a loopback kernel module, a way to run the
// program that loads it. The base class answers as a machine without the filter; the machine's
// loopback module, the simulated rig and tests install their own.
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
    // Why the camera's pictures stopped reaching other programs, given once: the first refused
    // send's reason, then nothing for the rest of the camera's life. The filter reports nothing.
    virtual QString scTakeSendFailure(Camera camera);

    // Whether a virtual camera carrying `name` could be written now, most usable first. One that
    // this user may not open, or that has as many openers as its driver allows, cannot be.
    enum class DeviceState { Writable, WrittenElsewhere, NeedsReload, NoPermission, Busy, Missing };
    virtual DeviceState virtualCameraState(const QString &name);
    // Makes a virtual camera carrying `name` that is in the NeedsReload state writable again
    // where that takes no administrator; true when one is. The base class has nothing to mend.
    virtual bool reclaimVirtualCamera(const QString &name);

    // Hands the friendly name of each DirectShow video input to `visit`, in the system's order,
    // until `visit` returns true; false when the device list could not be read or is empty. The
    // base class walks the device enumerator of the platform's COM runtime on a single-threaded
    // apartment, and undoes the apartment only when it set it up itself.
    virtual bool videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit);

    // The folder of the running executable, where the filter DLLs are looked for.
    virtual QString applicationDirPath();

    // The system folders, like GetSystemDirectory and GetSystemWow64Directory: the length of the
    // path written into a buffer of `bufferLength` characters (0 on failure, the needed size when
    // it does not fit) and the thread's last error.
    struct Folder {
        QString path;
        quint32 length = 0;
        quint32 lastError = 0;
    };
    virtual Folder systemDirectory(quint32 bufferLength);
    virtual Folder systemWow64Directory(quint32 bufferLength);

    // A program started through the shell, like ShellExecuteEx asking for the process handle.
    using Process = void *;
    static constexpr int kShowHidden = 0; // SW_HIDE
    struct Start {
        bool started = false;
        Process process = nullptr; // may be null even when started
        quint32 lastError = 0;
    };
    virtual Start shellExecute(const QString &verb, const QString &file, const QString &parameters, int showCommand);
    // Waits for the process at most `timeoutMs`; the exit code once it has finished.
    struct Wait {
        bool finished = false;
        quint32 exitCode = 0;
    };
    virtual Wait waitForProcess(Process process, quint32 timeoutMs);
    virtual void closeProcess(Process process);

    // How other programs come to see the virtual camera: a filter DLL registered with regsvr32,
    // or a loopback kernel module that has to be loaded (which takes an administrator). None: the
    // filter lives inside this process and needs no registration (the simulated rig's stand-in);
    // no other program sees it.
    enum class Registration { FilterDll, LoopbackModule, None };
    virtual Registration registration() const;

    // Whether a program is on the search path, without starting it.
    virtual bool programOnSearchPath(const QString &program);
    // Whether the loopback kernel module can be loaded on the running kernel: built in or installed
    // for it, or loaded already (then loading it again, with whatever options, changes nothing).
    // Unknown where that cannot be read (and on machines without such a module).
    enum class ModuleState { Loaded, Installed, Missing, Unknown };
    virtual ModuleState loopbackModuleState();

    // A program started directly, without a shell, with these arguments, and waited for at most
    // `timeoutMs`. One that does not end in time is left running: it may be waiting on a
    // password prompt, and ending it is not ours to do.
    struct Run {
        enum class Outcome { Missing, NotStarted, Finished, TimedOut };
        Outcome outcome = Outcome::Missing; // Missing: no such program on the search path
        int exitCode = 0;
        QString errorOutput; // what it wrote to its standard error, or why it did not start
    };
    virtual Run runProgram(const QString &program, const QStringList &arguments, int timeoutMs);
};

// The process-wide system; a default one (a machine without the filter) until the rig or a test
// installs another. The installed object is not owned and must outlive its use.
SoftcamSystem *softcamSystem();
void setSoftcamSystem(SoftcamSystem *system);
// Whether a system has been installed over the default.
bool softcamSystemInstalled();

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
