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
    m_keptForReader = false;
    // A new recording starts from its own sound only.
    m_leftovers.clear();
    m_leftoverRead = 0;
    return reopenLocked(lock);
}

void AudioTap::close()
{
    std::unique_ptr<platform::AudioCaptureStream> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_keptForReader = false;
        old = std::move(m_stream);
        m_leftovers.clear();
        m_leftoverRead = 0;
    }
}

void AudioTap::closeKeepingRest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Not its last: a capture held up may still hand over what it heard before the close.
    keepLeftoverLocked(false);
    m_open = false;
    m_keptForReader = m_stream != nullptr;
}

void AudioTap::releaseHeard()
{
    std::unique_ptr<platform::AudioCaptureStream> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_keptForReader)
            return;
        m_keptForReader = false;
        old = std::move(m_stream);
    }
}

void AudioTap::closeAtSwitch()
{
    std::unique_ptr<platform::AudioCaptureStream> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keepLeftoverLocked(true);
        m_open = false;
        m_keptForReader = false;
        // Let go under the same lock as the rest is taken: the encoder thread may be in the middle
        // of reading this tap, and a stream still there would hand it what was heard after the
        // switch, placed where the silence belongs.
        old = std::move(m_stream);
    }
}

void AudioTap::applyLevelsLocked(float *samples, std::size_t count) const
{
    const float gain = m_muted ? 0.0f : m_volume;
    if (gain == 1.0f)
        return;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] *= gain;
}

void AudioTap::keepLeftoverLocked(bool last)
{
    if (!m_stream)
        return;
    // The reader may be well behind the microphone (its thread was busy encoding): the sound
    // captured since its last read was heard before the switch and belongs in the recording.
    constexpr int kBlock = 4096;
    Chunk rest;
    rest.open = true;
    rest.generation = m_generation;
    rest.openedAtUs = m_openedAtUs;
    rest.sampleRate = m_stream->sampleRate();
    rest.channels = m_stream->channelCount();
    const std::size_t channels = std::size_t(rest.channels);
    std::size_t frames = 0;
    for (;;) {
        rest.samples.resize((frames + kBlock) * channels);
        const int n = m_stream->read(rest.samples.data() + frames * channels, kBlock);
        frames += std::size_t(std::max(0, n));
        if (n < kBlock)
            break;
    }
    // Read right after the microphone: the reader's hand-overs alone may not tell where the stream
    // belongs (a reader that lost its core just after its one read of a short stream).
    if (last && m_clock)
        rest.heardByUs = m_clock();
    rest.samples.resize(frames * channels);
    rest.frames = int(frames);
    applyLevelsLocked(rest.samples.data(), rest.samples.size());
    if (rest.frames > 0)
        m_leftovers.push_back(std::move(rest));
}

bool AudioTap::reopenLocked(std::unique_lock<std::mutex> &lock)
{
    keepLeftoverLocked(true);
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
    if (!m_leftovers.empty()) {
        const Chunk &rest = m_leftovers.front();
        const int n = std::min(std::max(0, maxFrames), rest.frames - m_leftoverRead);
        const std::size_t channels = std::size_t(rest.channels);
        chunk.open = true;
        chunk.more = true;
        chunk.generation = rest.generation;
        chunk.openedAtUs = rest.openedAtUs;
        chunk.sampleRate = rest.sampleRate;
        chunk.channels = rest.channels;
        chunk.frames = n;
        const auto from = rest.samples.begin() + std::ptrdiff_t(std::size_t(m_leftoverRead) * channels);
        chunk.samples.assign(from, from + std::ptrdiff_t(std::size_t(n) * channels));
        m_leftoverRead += n;
        chunk.heardByUs = m_leftoverRead >= rest.frames ? rest.heardByUs : -1;
        if (m_leftoverRead >= rest.frames) {
            m_leftovers.pop_front();
            m_leftoverRead = 0;
        }
        return;
    }
    chunk.open = m_stream != nullptr;
    chunk.more = false;
    chunk.heardByUs = -1;
    chunk.frames = 0;
    if (!chunk.open)
        return;
    chunk.generation = m_generation;
    chunk.openedAtUs = m_openedAtUs;
    chunk.sampleRate = m_stream->sampleRate();
    chunk.channels = m_stream->channelCount();
    chunk.samples.resize(std::size_t(std::max(0, maxFrames)) * std::size_t(chunk.channels));
    chunk.frames = m_stream->read(chunk.samples.data(), maxFrames);
    applyLevelsLocked(chunk.samples.data(), std::size_t(chunk.frames) * std::size_t(chunk.channels));
}
