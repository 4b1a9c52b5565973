#pragma once

class AudioInput;
class MediaRecorder;
class VideoFrameInput;

// Joins a recorder with its picture and sound inputs, like a capture session of the media stack.
// It owns none of them; each detaches itself when it goes, and a session that goes first leaves
// them unattached.
class RecordingSession {
public:
    RecordingSession() = default;
    ~RecordingSession();
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    VideoFrameInput *videoFrameInput() const { return m_videoInput; }
    void setVideoFrameInput(VideoFrameInput *input);
    AudioInput *audioInput() const { return m_audioInput; }
    // A recorder that is recording switches its sound to the new input at once.
    void setAudioInput(AudioInput *input);
    MediaRecorder *recorder() const { return m_recorder; }
    void setRecorder(MediaRecorder *recorder);

private:
    VideoFrameInput *m_videoInput = nullptr;
    AudioInput *m_audioInput = nullptr;
    MediaRecorder *m_recorder = nullptr;
};
