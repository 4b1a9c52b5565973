/*
 * Presents the rig's cameras as a list of video inputs and opens capture streams on them. Plugging
 * changes the rig's record first and signals afterwards, so a listener that enumerates on the
 * signal sees the new state. The mutex guards the counters, the hold and the list of streams; the
 * rig is asked and the gate is waited on outside it. Streams are kept as guarded pointers, since
 * they can be destroyed elsewhere at any time.
 */
#include "platform/sim/SimVideoInputSource.h"

#include "platform/sim/SimCaptureStream.h"
#include "platform/sim/SimRig.h"

#include <QCoreApplication>
#include <QThread>
#include <QVideoFrameFormat>

#include <map>

namespace platform::sim {

SimVideoInputSource::SimVideoInputSource(std::shared_ptr<SimRig> rig, QObject *parent)
    : VideoInputSource(parent), m_rig(std::move(rig))
{
}

SimVideoInputSource::~SimVideoInputSource() = default;

std::shared_ptr<SimVideoInputSource> SimVideoInputSource::forRig(const std::shared_ptr<SimRig> &rig)
{
    static std::mutex mutex;
    // Weak pointers, so that the table keeps no source alive. A live source holds its rig, so the
    // address of a live entry cannot belong to a different rig.
    static std::map<SimRig *, std::weak_ptr<SimVideoInputSource>> sources;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->second.expired())
            it = sources.erase(it);
        else
            ++it;
    }
    std::shared_ptr<SimVideoInputSource> source = sources[rig.get()].lock();
    if (!source) {
        source = std::make_shared<SimVideoInputSource>(rig);
        sources[rig.get()] = source;
    }
    return source;
}

QList<CameraFormat> SimVideoInputSource::defaultFormats()
{
    const int nv12 = QVideoFrameFormat::Format_NV12;
    const int mjpeg = QVideoFrameFormat::Format_Jpeg;
    const int yuyv = QVideoFrameFormat::Format_YUYV;
    return {
        {QSize(640, 480), nv12, 30, 30},     {QSize(640, 480), mjpeg, 30, 30},
        {QSize(1280, 720), nv12, 30, 30},    {QSize(1280, 720), mjpeg, 30, 30},
        {QSize(1280, 720), mjpeg, 60, 60},   {QSize(1280, 720), yuyv, 5, 10},
        {QSize(1920, 1080), nv12, 30, 30},   {QSize(1920, 1080), mjpeg, 30, 30},
        {QSize(1920, 1080), mjpeg, 60, 60},  {QSize(1920, 1080), yuyv, 5, 5},
        {QSize(2560, 1440), mjpeg, 30, 30},  {QSize(3840, 2160), mjpeg, 15, 30},
    };
}

QList<CameraReference> SimVideoInputSource::videoInputs() const
{
    const std::vector<SimCamera> cameras = m_rig->cameras();
    QList<CameraReference> list;
    std::shared_ptr<SimGate> hold;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_enumerations;
        for (const SimCamera &camera : cameras) {
            if (!camera.connected)
                continue;
            // The list is built before the hold below, so an enumeration that was held returns the
            // cameras as they were when it began.
            CameraReference ref;
            ref.id = camera.qtId.toUtf8();
            ref.description = camera.hasFriendlyName ? camera.friendlyName : QString();
            ref.formats = camera.formats.isEmpty() ? defaultFormats() : camera.formats;
            list.append(ref);
        }
        // The GUI thread is not held and uses up none of the count. Without an application object,
        // any thread can be held.
        const bool guiThread = QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (m_hold && m_holdLeft > 0 && !guiThread) {
            hold = m_hold;
            // The last held call clears the member; its local copy keeps the gate alive while it
            // waits.
            if (--m_holdLeft == 0)
                m_hold.reset();
        }
    }
    // Waiting under the lock would block other enumerations and the opening of streams too.
    if (hold)
        hold->pass();
    return list;
}

CaptureStream *SimVideoInputSource::createStream(const CameraReference &device, QObject *parent)
{
    auto *stream = new SimCaptureStream(this, device, parent);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Streams destroyed since the last call have become null entries.
    m_streams.removeAll(nullptr);
    m_streams.append(stream);
    // A running count per device, which does not fall when a stream is destroyed.
    ++m_openedStreams[device.id];
    return stream;
}

void SimVideoInputSource::setFormats(const QString &qtId, const QList<CameraFormat> &formats)
{
    const std::vector<SimCamera> cameras = m_rig->cameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Works on a copy and updates by index, so the rig's list must keep its order meanwhile.
        // Each camera with this id is changed, and an empty list brings back defaultFormats(). No
        // change signal is sent.
        if (cameras[i].qtId == qtId)
            m_rig->updateCamera(int(i), [&](SimCamera &c) { c.formats = formats; });
    }
}

int SimVideoInputSource::plugIn(const SimCamera &camera)
{
    const int index = m_rig->addCamera(camera);
    notifyChanged();
    return index;
}

// The order decides whether open streams report their loss before listeners hear of the new list
// or after it.
void SimVideoInputSource::unplug(int rigIndex, LossReport order)
{
    const QByteArray id = m_rig->camera(rigIndex).qtId.toUtf8();
    if (order == LossReport::BeforeListChange)
        loseStreams(id);
    // The record keeps its place in the rig, so the same index works for replug().
    m_rig->updateCamera(rigIndex, [](SimCamera &c) { c.connected = false; });
    notifyChanged();
    if (order == LossReport::AfterListChange)
        loseStreams(id);
}

void SimVideoInputSource::replug(int rigIndex)
{
    m_rig->updateCamera(rigIndex, [](SimCamera &c) { c.connected = true; });
    notifyChanged();
}

void SimVideoInputSource::notifyChanged()
{
    emit videoInputsChanged();
}

std::shared_ptr<SimGate> SimVideoInputSource::holdEnumerations(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new gate replaces the old one for later calls, while calls already waiting stay at the
    // gate they took. A count of 0 or less holds nobody.
    m_hold = std::make_shared<SimGate>();
    m_holdLeft = count;
    return m_hold;
}

int SimVideoInputSource::enumerationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enumerations;
}

bool SimVideoInputSource::isListed(const QByteArray &id) const
{
    for (const SimCamera &camera : m_rig->cameras()) {
        if (camera.connected && camera.qtId.toUtf8() == id)
            return true;
    }
    return false;
}

int SimVideoInputSource::openedStreams(const QByteArray &id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedStreams.value(id);
}

// Sums the streams still alive, so the total can drop when one is destroyed.
qint64 SimVideoInputSource::framesSent(const QByteArray &id) const
{
    qint64 total = 0;
    for (const QPointer<SimCaptureStream> &stream : streamsOf(id)) {
        if (stream)
            total += stream->framesSent();
    }
    return total;
}

// Returns a copy, so that callers can act on the streams without the lock. A stream may vanish in
// between, which is why they test each pointer again.
QList<QPointer<SimCaptureStream>> SimVideoInputSource::streamsOf(const QByteArray &id) const
{
    QList<QPointer<SimCaptureStream>> streams;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QPointer<SimCaptureStream> &stream : m_streams) {
        if (stream && stream->device().id == id)
            streams.append(stream);
    }
    return streams;
}

void SimVideoInputSource::loseStreams(const QByteArray &id)
{
    for (const QPointer<SimCaptureStream> &stream : streamsOf(id)) {
        if (stream)
            stream->lose();
    }
}

// Stops the streams but leaves the camera connected and listed, and sends no change signal.
void SimVideoInputSource::interruptStreams(const QByteArray &id)
{
    for (const QPointer<SimCaptureStream> &stream : streamsOf(id)) {
        if (stream)
            stream->setActive(false);
    }
}

} // namespace platform::sim
