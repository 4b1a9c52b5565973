/*
 * Passes microphone, volume and mute changes on to the current tap and keeps both levels here as
 * well, for a renewed tap to take over.
 */
#include "video/AudioInput.h"

#include "video/AudioTap.h"
#include "video/RecordingSession.h"

AudioInput::AudioInput(const MicrophoneInfo &device, QObject *parent)
    : QObject(parent), m_tap(std::make_shared<AudioTap>(device))
{
}

AudioInput::~AudioInput()
{
    if (m_session)
        m_session->setAudioInput(nullptr);
    m_tap->close();
}

std::shared_ptr<AudioTap> AudioInput::renewTap()
{
    // The old tap must outlive the next line, which asks it for the microphone; a new tap starts
    // at full volume and unmuted until both levels are set.
    std::shared_ptr<AudioTap> old = std::move(m_tap);
    m_tap = std::make_shared<AudioTap>(old->device());
    m_tap->setVolume(m_volume);
    m_tap->setMuted(m_muted);
    return old;
}

MicrophoneInfo AudioInput::device() const
{
    return m_tap->device();
}

void AudioInput::setDevice(const MicrophoneInfo &device)
{
    m_tap->setDevice(device);
}

void AudioInput::setVolume(float volume)
{
    m_volume = volume;
    m_tap->setVolume(volume);
}

void AudioInput::setMuted(bool muted)
{
    m_muted = muted;
    m_tap->setMuted(muted);
}
