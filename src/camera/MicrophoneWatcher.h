#pragma once

#include <QObject>

#include <memory>

namespace platform::sim {
class SimRig;
} // namespace platform::sim

// Reports changes of the list that availableMicrophones() returns: the media stack's audio inputs,
// or the simulated rig's capture endpoints when the rig is in use. Lives on the GUI thread.
class MicrophoneWatcher : public QObject {
    Q_OBJECT
public:
    explicit MicrophoneWatcher(QObject *parent = nullptr);
    ~MicrophoneWatcher() override;

signals:
    // Emitted on this object's thread after the list changed.
    void microphonesChanged();

private:
    std::shared_ptr<platform::sim::SimRig> m_rig;
    int m_rigObserver = 0;
};
