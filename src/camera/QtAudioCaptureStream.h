#pragma once

#include "platform/AudioCaptureStream.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QThread>

#include <memory>

class QAudioSource;
class QObject;

// A microphone of the media stack. The audio source lives on a thread of its own with an event
// loop, so that capture goes on while the caller's thread is busy or has no event loop; the
// captured samples wait in a bounded buffer until they are read.
class QtAudioCaptureStream : public platform::AudioCaptureStream {
public:
    // Null when the device cannot be started.
    static std::unique_ptr<QtAudioCaptureStream> open(const QAudioDevice &device);
    ~QtAudioCaptureStream() override;

    int sampleRate() const override;
    int channelCount() const override;
    int read(float *interleaved, int maxFrames) override;

private:
    class Buffer;
    QtAudioCaptureStream();
    bool start(const QAudioDevice &device);

    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    QAudioSource *m_source = nullptr;
    Buffer *m_buffer = nullptr;
    QAudioFormat m_format;
};
