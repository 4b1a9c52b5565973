#pragma once

#include "platform/SoftcamSystem.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform::sim {

// One scSendFrame as the filter received it.
struct SimSoftcamSend {
    std::int64_t monotonicUs = 0; // steady clock, when the call went through
    QString thread;               // the calling thread's system name
    SoftcamSystem::Camera camera = nullptr;
    bool known = false;           // the handle was a live camera; nothing was read otherwise
    std::uint64_t checksum = 0;   // over the picture's row bytes, padding excluded
    QRgb firstPixel = 0;          // the top-left pixel, opaque
};

// One camera the filter created.
struct SimVirtualCamera {
    SoftcamSystem::Camera handle = nullptr;
    int width = 0;
    int height = 0;
    float fps = 0;
    bool deleted = false;
    std::int64_t createdUs = 0;
    std::int64_t deletedUs = 0;
};

// One program start through the shell, as the system received it.
struct SimShellStart {
    QString verb;
    QString file;
    QString parameters;
    int showCommand = -1;
};

// How a regsvr32 run of one architecture goes.
struct SimRegsvr32Script {
    quint32 exitCode = 0;
    quint32 startError = 0; // not 0: the start fails with this last error
    bool noHandle = false;  // started, but no process handle comes back
    bool hang = false;      // never ends; a wait times out (at once, not after the timeout)
};

// What the device list shows of the virtual camera: it follows the 64-bit registration, or
// security software hides it, or it is listed whatever happened.
enum class SimCatalogue { FollowRegistration, Hidden, Shown };

// The rig's stand-in for the softcam filter: it reads every picture as the filter would, records
// what arrived and from which thread, and can be made to fail, stall or slow down. Every member is
// safe to call from any thread.
class SimSoftcamSystem : public SoftcamSystem {
public:
    Camera scCreateCamera(int width, int height, float fps) override;
    void scSendFrame(Camera camera, const void *pixels) override;
    void scDeleteCamera(Camera camera) override;

    // Registration: the rig's cameras and, while registered for 64-bit programs, the virtual camera
    // as "Kestrova Virtual Camera" make up the device list; regsvr32 runs from the system folders.
    bool videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit) override;
    QString applicationDirPath() override;
    Folder systemDirectory(quint32 bufferLength) override;
    Folder systemWow64Directory(quint32 bufferLength) override;
    Start shellExecute(const QString &verb, const QString &file, const QString &parameters, int showCommand) override;
    Wait waitForProcess(Process process, quint32 timeoutMs) override;
    void closeProcess(Process process) override;

    static QString systemFolder() { return QStringLiteral("C:/Windows/System32"); }
    static QString wow64Folder() { return QStringLiteral("C:/Windows/SysWOW64"); }
    static QString virtualCameraName() { return QStringLiteral("Kestrova Virtual Camera"); }

    // The application on the rig: the filter is the rig's own stand-in, which needs no
    // registration and is listed from the start. Off by default, so that the registration of
    // filter DLLs can be scripted.
    void setStandIn(bool standIn);
    Registration registration() const override;

    // Registration scripting. An empty application folder means the executable's.
    void setApplicationDir(const QString &folder);
    void setRegsvr32Script(bool x32, const SimRegsvr32Script &script);
    // Both folder calls answer this length and last error (0 or the buffer size or more: failure).
    void failFolders(quint32 length, quint32 lastError);
    // The 32-bit system folder call fails (as on a 32-bit Windows).
    void removeWow64Folder();
    void setCatalogue(SimCatalogue catalogue);

    // Registration observation.
    std::vector<SimShellStart> shellStarts() const;
    std::vector<quint32> waitTimeouts() const;
    int openProcesses() const;
    bool registered(bool x32) const;

    // Scripting.
    void failNextCreate();
    // Every call waits this long before it does anything.
    void setCallDelay(std::chrono::microseconds delay);
    // While stalled, each scSendFrame waits inside the call until a permit is released.
    void stallSends();
    void releaseSends(int permits = 1);
    // Lets every waiting and later send through.
    void resumeSends();
    // Blocks until `count` sends wait at the stall; false when `timeout` passes first.
    bool waitForStalledSends(int count, std::chrono::milliseconds timeout);

    // Observation. Only the newest records are kept (the application may run for hours).
    std::vector<SimSoftcamSend> sends() const;
    int sendCount() const; // every send since construction or clearSends
    bool waitForSends(int count, std::chrono::milliseconds timeout) const;
    void clearSends();
    // Sends to a deleted or unknown handle.
    int strayCalls() const;
    std::vector<SimVirtualCamera> cameras() const;
    int liveCameras() const;
    // A copy of the last picture read, as 24-bit BGR; null before the first.
    QImage lastFrame() const;

    static constexpr int kKeptSends = 20000;
    // The row stride the filter reads: width × 3 bytes rounded up to a multiple of 4.
    static int strideFor(int width) { return (width * 3 + 3) & ~3; }

private:
    void delay() const;
    SimVirtualCamera *findLive(Camera camera);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SimVirtualCamera> m_cameras;
    std::deque<SimSoftcamSend> m_sends;
    int m_sendCount = 0;
    int m_strays = 0;
    QImage m_lastFrame;
    bool m_failNextCreate = false;
    std::chrono::microseconds m_delay{0};
    bool m_stalled = false;
    int m_permits = 0;
    int m_waiting = 0;

    struct RunningTool {
        bool x32 = false;
        bool unregister = false;
        bool hang = false;
        quint32 exitCode = 0;
    };
    void toolEnded(const RunningTool &tool);
    QString m_applicationDir;
    SimRegsvr32Script m_scripts[2]; // x64, x32
    bool m_foldersFail = false;
    quint32 m_folderLength = 0;
    quint32 m_folderError = 0;
    bool m_noWow64 = false;
    SimCatalogue m_catalogue = SimCatalogue::FollowRegistration;
    bool m_standIn = false;
    bool m_registered[2] = {false, false};
    std::vector<SimShellStart> m_starts;
    std::vector<quint32> m_waits;
    std::map<std::uintptr_t, RunningTool> m_processes;
    std::uintptr_t m_nextProcess = 0x1000;
};

} // namespace platform::sim
