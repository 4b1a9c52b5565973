#pragma once

#include "platform/media/VideoInputSource.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimRig.h"

#include <QMap>
#include <QPointer>

#include <memory>
#include <mutex>

namespace platform::sim {

class SimCaptureStream;

// The rig's cameras as the media stack would list them, with hot-plug and streams that push a
// generated picture. One source per rig, so that every part of the program sees the same list.
class SimVideoInputSource : public VideoInputSource {
    Q_OBJECT
public:
    explicit SimVideoInputSource(std::shared_ptr<SimRig> rig, QObject *parent = nullptr);
    ~SimVideoInputSource() override;

    // The source of `rig`, created on first use (on the GUI thread).
    static std::shared_ptr<SimVideoInputSource> forRig(const std::shared_ptr<SimRig> &rig);

    // The formats a rig camera offers unless a test gives it others.
    static QList<CameraFormat> defaultFormats();

    QList<CameraReference> videoInputs() const override;
    CaptureStream *createStream(const CameraReference &device, QObject *parent) override;

    std::shared_ptr<SimRig> rig() const { return m_rig; }

    // Formats of the rig camera whose media id is `qtId`.
    void setFormats(const QString &qtId, const QList<CameraFormat> &formats);

    // Hot-plug. Each change reports videoInputsChanged at once, as the system does.
    enum class LossReport { BeforeListChange, AfterListChange };
    int plugIn(const SimCamera &camera);
    void unplug(int rigIndex, LossReport order = LossReport::AfterListChange);
    void replug(int rigIndex);
    void notifyChanged();
    // The driver stops the camera's running streams (as when another client takes the device).
    void interruptStreams(const QByteArray &id);

    // Holds the next `count` enumerations made off the GUI thread at a gate until the test opens
    // it. A held call takes its snapshot of the list first, so it returns the list as it was when
    // the call began.
    std::shared_ptr<SimGate> holdEnumerations(int count = 1);
    int enumerationCount() const;

    bool isListed(const QByteArray &id) const;
    // How many streams have been opened on the camera of that id, over the source's life.
    int openedStreams(const QByteArray &id) const;
    // Frames the camera's open streams have pushed into their sinks, so that a test can compare
    // what arrived with what was sent instead of timing the stream.
    qint64 framesSent(const QByteArray &id) const;

private:
    void loseStreams(const QByteArray &id);
    QList<QPointer<SimCaptureStream>> streamsOf(const QByteArray &id) const;

    std::shared_ptr<SimRig> m_rig;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<SimGate> m_hold;
    mutable int m_holdLeft = 0;
    mutable int m_enumerations = 0;
    QList<QPointer<SimCaptureStream>> m_streams;
    QMap<QByteArray, int> m_openedStreams;
};

} // namespace platform::sim
