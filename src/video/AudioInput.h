#pragma once

#include "camera/MicrophoneVolume.h"

#include <QObject>

#include <memory>

class AudioTap;
class RecordingSession;

// A microphone with its volume and mute state for the recorder of the session it is attached to,
// like the media stack's audio input. Changes reach a running recording at once.
class AudioInput : public QObject {
    Q_OBJECT
public:
    explicit AudioInput(const MicrophoneInfo &device, QObject *parent = nullptr);
    ~AudioInput() override;

    MicrophoneInfo device() const;
    void setDevice(const MicrophoneInfo &device);
    float volume() const { return m_volume; }
    void setVolume(float volume);
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);

    // What the recorder reads the sound from.
    std::shared_ptr<AudioTap> tap() const { return m_tap; }
    // Hands the current tap over (to a recording still finishing with it) and reads from a new one
    // on the same microphone from now on.
    std::shared_ptr<AudioTap> renewTap();

private:
    friend class RecordingSession;
    RecordingSession *m_session = nullptr;
    std::shared_ptr<AudioTap> m_tap;
    float m_volume = 1.0f;
    bool m_muted = false;
};
