/*
 * Plays the virtual camera filter and the system side of its registration in memory, with one
 * mutex over all state. Camera calls first sleep for the scripted delay, then create, read or mark
 * a camera; a send may also wait at a stall, and m_changed wakes those who wait for sends or
 * permits. For registration, shellExecute turns a command into a scripted process, waitForProcess
 * ends it, and an exit code of 0 changes the registered flag that the device list can follow.
 * findLive() and toolEnded() expect the mutex to be held, while delay() takes it itself and so
 * must run before the caller locks.
 */
#include "platform/sim/SimSoftcamSystem.h"

#include <pthread.h>

#include <cstring>
#include <thread>

namespace platform::sim {

namespace {
std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString currentThreadName()
{
    // Zero-filled, so that the name is simply empty if the lookup writes nothing.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLocal8Bit(name);
}

// Handles are numbers, never addresses, so that a stray send can be recognised without touching
// memory.
SoftcamSystem::Camera handleFor(std::size_t index)
{
    // Index 0 gives 0x10 and index 2 gives 0x30. The +1 keeps the first handle from being null,
    // which scCreateCamera returns for failure.
    return reinterpret_cast<SoftcamSystem::Camera>((index + 1) * 0x10);
}

// Takes the running hash and returns it updated, so that rows can be chained while the padding
// between them is left out.
std::uint64_t fnv1a(std::uint64_t hash, const uchar *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}
} // namespace

SoftcamSystem::Camera SimSoftcamSystem::scCreateCamera(int width, int height, float fps)
{
    delay();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A creation refused for its size also uses up a failure armed by failNextCreate().
    if (m_failNextCreate || width <= 0 || height <= 0) {
        m_failNextCreate = false;
        return nullptr;
    }
    SimVirtualCamera camera;
    // Deleted cameras stay in m_cameras, so its size never shrinks and each camera gets a handle
    // of its own.
    camera.handle = handleFor(m_cameras.size());
    camera.width = width;
    camera.height = height;
    camera.fps = fps;
    camera.createdUs = nowUs();
    m_cameras.push_back(camera);
    m_changed.notify_all();
    return camera.handle;
}

void SimSoftcamSystem::scSendFrame(Camera camera, const void *pixels)
{
    delay();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stalled) {
        // Counted and announced before the wait, which gives up the mutex, so that
        // waitForStalledSends() can see this send arrive.
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_permits > 0 || !m_stalled; });
        // After releaseSends(2) with three sends waiting, two take a permit each and the third
        // goes on waiting. After resumeSends() there are no permits left to take.
        if (m_permits > 0)
            --m_permits;
        --m_waiting;
    }

    SimSoftcamSend send;
    // Time and camera are both taken after the stall, so a camera deleted while the send waited
    // makes it a stray.
    send.monotonicUs = nowUs();
    send.thread = currentThreadName();
    send.camera = camera;
    const SimVirtualCamera *target = findLive(camera);
    send.known = target != nullptr && pixels != nullptr;
    if (send.known) {
        // A width of 2 has 6 picture bytes in a stride of 8. Only the 6 are hashed and copied, so
        // the padding may hold anything.
        const int stride = strideFor(target->width);
        const int rowBytes = target->width * 3;
        const auto *bytes = static_cast<const uchar *>(pixels);
        QImage frame(target->width, target->height, QImage::Format_BGR888);
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (int y = 0; y < target->height; ++y) {
            const uchar *row = bytes + std::size_t(y) * stride;
            hash = fnv1a(hash, row, std::size_t(rowBytes));
            // Copied row by row because the image has its own stride. The copy also lets the
            // caller reuse its buffer once the call returns.
            std::memcpy(frame.scanLine(y), row, std::size_t(rowBytes));
        }
        send.checksum = hash;
        // The bytes lie in the order blue, green, red.
        send.firstPixel = qRgb(bytes[2], bytes[1], bytes[0]);
        m_lastFrame = std::move(frame);
    } else {
        ++m_strays;
    }
    m_sends.push_back(send);
    if (m_sends.size() > std::size_t(kKeptSends))
        m_sends.pop_front();
    // Kept apart from m_sends, whose oldest records are dropped beyond kKeptSends, so the count
    // can exceed the number of records.
    ++m_sendCount;
    m_changed.notify_all();
}

void SimSoftcamSystem::scDeleteCamera(Camera camera)
{
    delay();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SimVirtualCamera *target = findLive(camera)) {
        // Marked, not erased: cameras() still reports it, and the handles numbered from the
        // vector's size stay unique.
        target->deleted = true;
        target->deletedUs = nowUs();
    } else {
        ++m_strays;
    }
    m_changed.notify_all();
}

void SimSoftcamSystem::failNextCreate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNextCreate = true;
}

void SimSoftcamSystem::setCallDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delay = delay;
}

void SimSoftcamSystem::stallSends()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = true;
    // Drops permits left from an earlier release, which would otherwise let the first sends slip
    // through the new stall.
    m_permits = 0;
}

void SimSoftcamSystem::releaseSends(int permits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Permits may come before the sends: with the stall on and none waiting, the next `permits`
    // sends pass without blocking.
    m_permits += permits;
    m_changed.notify_all();
}

void SimSoftcamSystem::resumeSends()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = false;
    m_permits = 0;
    m_changed.notify_all();
}

bool SimSoftcamSystem::waitForStalledSends(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_waiting >= count; });
}

std::vector<SimSoftcamSend> SimSoftcamSystem::sends() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_sends.begin(), m_sends.end()};
}

int SimSoftcamSystem::sendCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendCount;
}

bool SimSoftcamSystem::waitForSends(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_sendCount >= count; });
}

void SimSoftcamSystem::clearSends()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sends.clear();
    // Strays, cameras and the last frame are left as they are.
    m_sendCount = 0;
}

int SimSoftcamSystem::strayCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strays;
}

std::vector<SimVirtualCamera> SimSoftcamSystem::cameras() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameras;
}

int SimSoftcamSystem::liveCameras() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int live = 0;
    for (const SimVirtualCamera &camera : m_cameras)
        live += camera.deleted ? 0 : 1;
    return live;
}

QImage SimSoftcamSystem::lastFrame() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFrame;
}

void SimSoftcamSystem::delay() const
{
    std::chrono::microseconds wait;
    {
        // The lock covers only the read of the setting; sleeping under it would hold up every
        // other thread's calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        wait = m_delay;
    }
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
}

// The caller must hold m_mutex. The pointer is good only until m_cameras grows.
SimVirtualCamera *SimSoftcamSystem::findLive(Camera camera)
{
    for (SimVirtualCamera &candidate : m_cameras)
        if (candidate.handle == camera && !candidate.deleted)
            return &candidate;
    return nullptr;
}

// ---- Registration ---------------------------------------------------------------------------

bool SimSoftcamSystem::videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit)
{
    // Tells a visitor that ended the listing from the base's own result: after a stop, the virtual
    // camera must not be offered as well.
    bool stopped = false;
    const bool listed = SoftcamSystem::videoInputFriendlyNames([&](const QString &name) {
        stopped = visit(name);
        return stopped;
    });
    if (stopped)
        return true;
    bool shown = false;
    {
        // The lock ends before visit() runs, so the visitor may call back into this object without
        // a deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        shown = m_standIn || m_catalogue == SimCatalogue::Shown
                || (m_catalogue == SimCatalogue::FollowRegistration && m_registered[0]);
    }
    if (!shown)
        return listed;
    // The last name, so the visitor's answer has nothing left to stop.
    visit(virtualCameraName());
    return true;
}

void SimSoftcamSystem::setStandIn(bool standIn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standIn = standIn;
}

SoftcamSystem::Registration SimSoftcamSystem::registration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_standIn ? Registration::None : Registration::FilterDll;
}

QString SimSoftcamSystem::applicationDirPath()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationDir.isEmpty() ? SoftcamSystem::applicationDirPath() : m_applicationDir;
}

SoftcamSystem::Folder SimSoftcamSystem::systemDirectory(quint32 bufferLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_foldersFail)
        return {QString(), m_folderLength, m_folderError};
    const QString path = systemFolder();
    // The path has 19 characters. A buffer of 19 has no room for the terminator and gets an empty
    // path with length 20; a buffer of 20 gets the path with length 19.
    if (quint32(path.size()) >= bufferLength)
        return {QString(), quint32(path.size()) + 1, 0};
    return {path, quint32(path.size()), 0};
}

SoftcamSystem::Folder SimSoftcamSystem::systemWow64Directory(quint32 bufferLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested first, so a removed folder wins over the failure set by failFolders().
    if (m_noWow64)
        return {QString(), 0, 120}; // ERROR_CALL_NOT_IMPLEMENTED
    if (m_foldersFail)
        return {QString(), m_folderLength, m_folderError};
    const QString path = wow64Folder();
    if (quint32(path.size()) >= bufferLength)
        return {QString(), quint32(path.size()) + 1, 0};
    return {path, quint32(path.size()), 0};
}

SoftcamSystem::Start SimSoftcamSystem::shellExecute(const QString &verb, const QString &file, const QString &parameters,
                                                    int showCommand)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the script is looked at, so shellStarts() includes starts that fail.
    m_starts.push_back({verb, file, parameters, showCommand});
    RunningTool tool;
    // The folder of the program decides the architecture; a file outside wow64Folder() counts as
    // 64-bit.
    tool.x32 = file.startsWith(wow64Folder(), Qt::CaseInsensitive);
    tool.unregister = parameters.startsWith(QLatin1String("/s /u "));
    const SimRegsvr32Script &script = m_scripts[tool.x32 ? 1 : 0];
    if (script.startError != 0)
        return {false, nullptr, script.startError};
    // Copied at the start, so a later setRegsvr32Script() does not change a process already
    // running.
    tool.hang = script.hang;
    tool.exitCode = script.exitCode;
    if (script.noHandle) {
        // Nobody waits for it, but it runs all the same.
        if (!tool.hang)
            toolEnded(tool);
        return {true, nullptr, 0};
    }
    const std::uintptr_t id = m_nextProcess;
    // Ids are not reused, so a closed process is not mistaken for a later one.
    m_nextProcess += 0x10;
    m_processes[id] = tool;
    return {true, reinterpret_cast<Process>(id), 0};
}

SoftcamSystem::Wait SimSoftcamSystem::waitForProcess(Process process, quint32 timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waits.push_back(timeoutMs);
    const auto it = m_processes.find(reinterpret_cast<std::uintptr_t>(process));
    if (it == m_processes.end() || it->second.hang)
        return {};
    // The registration changes here, not at the start: registered() keeps its old value until
    // somebody waits. The entry stays until closeProcess(), and closing without a wait drops the
    // run's effect.
    toolEnded(it->second);
    return {true, it->second.exitCode};
}

void SimSoftcamSystem::closeProcess(Process process)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_processes.erase(reinterpret_cast<std::uintptr_t>(process));
}

// The caller must hold m_mutex. A non-zero exit code leaves the registration as it was.
void SimSoftcamSystem::toolEnded(const RunningTool &tool)
{
    if (tool.exitCode == 0)
        m_registered[tool.x32 ? 1 : 0] = !tool.unregister;
}

void SimSoftcamSystem::setApplicationDir(const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_applicationDir = folder;
}

void SimSoftcamSystem::setRegsvr32Script(bool x32, const SimRegsvr32Script &script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[x32 ? 1 : 0] = script;
}

void SimSoftcamSystem::failFolders(quint32 length, quint32 lastError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_foldersFail = true;
    m_folderLength = length;
    m_folderError = lastError;
}

void SimSoftcamSystem::removeWow64Folder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noWow64 = true;
}

void SimSoftcamSystem::setCatalogue(SimCatalogue catalogue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_catalogue = catalogue;
}

std::vector<SimShellStart> SimSoftcamSystem::shellStarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
}

std::vector<quint32> SimSoftcamSystem::waitTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
}

int SimSoftcamSystem::openProcesses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Processes that have ended still count until they are closed.
    return int(m_processes.size());
}

bool SimSoftcamSystem::registered(bool x32) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered[x32 ? 1 : 0];
}

} // namespace platform::sim
