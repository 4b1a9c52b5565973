#pragma once

#include "platform/AudioCaptureStream.h"

#include <QAudioFormat>
#include <QIODevice>

#include <memory>

// An open microphone read as a byte stream: each read hands out what the microphone captured
// since the last one, as interleaved 32-bit float samples in format(). Read-only and sequential.
class AudioStreamDevice : public QIODevice {
    Q_OBJECT
public:
    AudioStreamDevice(std::unique_ptr<platform::AudioCaptureStream> stream, QObject *parent = nullptr);
    ~AudioStreamDevice() override;

    QAudioFormat format() const;

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
};
