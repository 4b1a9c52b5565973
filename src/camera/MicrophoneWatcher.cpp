#include "camera/MicrophoneWatcher.h"

#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <QMediaDevices>

MicrophoneWatcher::MicrophoneWatcher(QObject *parent) : QObject(parent), m_rig(platform::services().rig)
{
    if (!m_rig) {
        auto *devices = new QMediaDevices(this);
        connect(devices, &QMediaDevices::audioInputsChanged, this, &MicrophoneWatcher::microphonesChanged);
        return;
    }
    // The rig may change its endpoints from any thread; the signal always comes from this one's
    // event loop, and not at all once this object is gone.
    m_rigObserver = m_rig->observeAudioEndpoints(
        [this] { QMetaObject::invokeMethod(this, &MicrophoneWatcher::microphonesChanged, Qt::QueuedConnection); });
}

MicrophoneWatcher::~MicrophoneWatcher()
{
    if (m_rig)
        m_rig->stopObservingAudioEndpoints(m_rigObserver);
}
