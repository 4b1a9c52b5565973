/*
 * Adapts a capture stream that counts in frames to QIODevice, which counts in bytes; readData
 * converts the size in both directions.
 */
#include "mainwindow/AudioStreamDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

AudioStreamDevice::AudioStreamDevice(std::unique_ptr<platform::AudioCaptureStream> stream, QObject *parent)
    : QIODevice(parent), m_stream(std::move(stream))
{
    // Unbuffered, so QIODevice keeps no read-ahead and samples stay in the stream until a caller
    // asks for them.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

AudioStreamDevice::~AudioStreamDevice() = default;

QAudioFormat AudioStreamDevice::format() const
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(m_stream ? m_stream->sampleRate() : 0);
    format.setChannelCount(m_stream ? m_stream->channelCount() : 0);
    return format;
}

qint64 AudioStreamDevice::readData(char *data, qint64 maxSize)
{
    const int channels = m_stream ? m_stream->channelCount() : 0;
    if (channels <= 0)
        return 0;
    const qint64 frameBytes = qint64(sizeof(float)) * channels;
    // Rounds down to whole frames: with two channels a frame is 8 bytes, so a 20-byte request asks
    // for 2 frames and fills at most 16 bytes. The cap also keeps the count within int.
    const int frames = int(std::min<qint64>(maxSize / frameBytes, 1 << 20));
    if (frames <= 0)
        return 0;
    // The caller's buffer need not be aligned for floats.
    std::vector<float> samples(size_t(frames) * size_t(channels));
    const int got = m_stream->read(samples.data(), frames);
    const qint64 bytes = qint64(got) * frameBytes;
    std::memcpy(data, samples.data(), size_t(bytes));
    return bytes;
}

qint64 AudioStreamDevice::writeData(const char *, qint64)
{
    return -1;
}
