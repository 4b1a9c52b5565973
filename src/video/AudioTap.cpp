#include "video/AudioTap.h"

#include <QDebug>

#include <algorithm>
#include <atomic>

namespace {
// Generations count across taps, so that a reader handed another tap sees a new stream too.
std::atomic<quint64> g_generations{0};
}

AudioTap::AudioTap(MicrophoneInfo device) : m_device(std::move(device)) {}

AudioTap::~AudioTap()
{
    close();
}

MicrophoneInfo AudioTap::device() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device;
}

void AudioTap::setDevice(const MicrophoneInfo &device)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_device = device;
    if (m_open)
        reopenLocked(lock);
}

void AudioTap::setVolume(float volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
}

void AudioTap::setMuted(bool muted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_muted = muted;
}

bool AudioTap::open(platform::MonotonicClock clock)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
    m_open = true;
    return reopenLocked(lock);
}

void AudioTap::close()
{
    std::unique_ptr<platform::AudioCaptureStream> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        old = std::move(m_stream);
    }
}

bool AudioTap::reopenLocked(std::unique_lock<std::mutex> &lock)
{
    // A microphone may take a while to open or close; the reader must not wait for that.
    std::unique_ptr<platform::AudioCaptureStream> old = std::move(m_stream);
    const MicrophoneInfo device = m_device;
    const platform::MonotonicClock clock = m_clock;
    m_generation = ++g_generations;
    const quint64 generation = m_generation;
    lock.unlock();
    old.reset();
    const qint64 openedAt = clock ? clock() : 0;
    std::unique_ptr<platform::AudioCaptureStream> stream = device.open ? device.open() : nullptr;
    if (!stream || stream->sampleRate() <= 0 || stream->channelCount() <= 0) {
        qWarning() << "[CameraRecorder] 麦克风无法打开, 以静音代替:" << device.description;
        stream.reset();
    }
    lock.lock();
    if (!m_open || m_generation != generation)
        return false; // closed or switched again meanwhile
    m_stream = std::move(stream);
    m_openedAtUs = openedAt;
    return m_stream != nullptr;
}

void AudioTap::read(Chunk &chunk, int maxFrames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    chunk.open = m_stream != nullptr;
    chunk.frames = 0;
    if (!chunk.open)
        return;
    chunk.generation = m_generation;
    chunk.openedAtUs = m_openedAtUs;
    chunk.sampleRate = m_stream->sampleRate();
    chunk.channels = m_stream->channelCount();
    chunk.samples.resize(std::size_t(std::max(0, maxFrames)) * std::size_t(chunk.channels));
    chunk.frames = m_stream->read(chunk.samples.data(), maxFrames);
    const float gain = m_muted ? 0.0f : m_volume;
    if (gain != 1.0f) {
        const std::size_t n = std::size_t(chunk.frames) * std::size_t(chunk.channels);
        for (std::size_t i = 0; i < n; ++i)
            chunk.samples[i] *= gain;
    }
}
