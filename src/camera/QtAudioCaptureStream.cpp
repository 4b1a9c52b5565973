/*
 * Captures a microphone through Qt and hands the sound out as interleaved floats. The audio source
 * lives on a thread of its own and pushes bytes into a buffer device, which converts them; read()
 * takes whole frames from that buffer under its mutex. The source and buffer are created and
 * destroyed on the capture thread by blocking calls, so construction and teardown finish before
 * the caller goes on.
 */
#include "camera/QtAudioCaptureStream.h"

#include <QAudioSource>
#include <QIODevice>
#include <QMutex>

#include <algorithm>
#include <vector>

// Receives what the audio source pushes and keeps it, as floats, for the reader. It keeps at most
// kCaptureBacklogUs: a reader that stalls longer loses the oldest sound rather than the memory.
class QtAudioCaptureStream::Buffer : public QIODevice {
public:
    explicit Buffer(const QAudioFormat &format) : m_format(format)
    {
        // The limit counts samples, not frames: 48000 Hz stereo allows 96000 for each whole second
        // of backlog.
        m_limit = std::size_t(std::max(1, format.sampleRate()) * std::max(1, format.channelCount()))
                  * std::size_t(platform::kCaptureBacklogUs / 1'000'000);
    }

    int take(float *out, int maxFrames)
    {
        const int channels = std::max(1, m_format.channelCount());
        QMutexLocker lock(&m_mutex);
        // Only whole frames leave the buffer, so the channels stay in step. With 10 stereo samples
        // waiting and maxFrames 3, min(5, 3) * 2 = 6 are taken, 3 is returned and 4 samples
        // remain.
        const std::size_t samples = std::min<std::size_t>(m_samples.size() / channels, std::size_t(std::max(0, maxFrames))) * channels;
        std::copy(m_samples.begin(), m_samples.begin() + samples, out);
        m_samples.erase(m_samples.begin(), m_samples.begin() + samples);
        return int(samples / channels);
    }

protected:
    qint64 readData(char *, qint64) override { return 0; }

    qint64 writeData(const char *data, qint64 size) override
    {
        const int bytes = std::max(1, m_format.bytesPerSample());
        const qint64 count = size / bytes;
        QMutexLocker lock(&m_mutex);
        for (qint64 i = 0; i < count; ++i)
            m_samples.push_back(m_format.normalizedSampleValue(data + i * bytes));
        if (m_samples.size() > m_limit) {
            const std::size_t channels = std::size_t(std::max(1, m_format.channelCount()));
            // Rounded up to whole frames, so the oldest remaining sample still belongs to the
            // first channel.
            const std::size_t excess = (m_samples.size() - m_limit + channels - 1) / channels * channels;
            m_samples.erase(m_samples.begin(), m_samples.begin() + std::min(excess, m_samples.size()));
        }
        // The full size is reported even when old samples were dropped, so the source does not see
        // a short write.
        return size;
    }

private:
    QAudioFormat m_format;
    QMutex m_mutex;
    std::vector<float> m_samples;
    std::size_t m_limit = 0;
};

QtAudioCaptureStream::QtAudioCaptureStream() = default;

std::unique_ptr<QtAudioCaptureStream> QtAudioCaptureStream::open(const QAudioDevice &device)
{
    if (device.isNull())
        return nullptr;
    std::unique_ptr<QtAudioCaptureStream> stream(new QtAudioCaptureStream);
    // On failure the unique_ptr destroys the stream, and its destructor ends a thread that was
    // already started.
    if (!stream->start(device))
        return nullptr;
    return stream;
}

bool QtAudioCaptureStream::start(const QAudioDevice &device)
{
    m_format = device.preferredFormat();
    // Float is tried first, then 16-bit integers; the buffer normalizes either to floats.
    m_format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(m_format))
        m_format.setSampleFormat(QAudioFormat::Int16);
    if (m_format.sampleRate() <= 0 || m_format.channelCount() <= 0)
        return false;

    // It has no parent, because Qt cannot move an object with a parent to another thread. Calls
    // invoked on it run on the capture thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("MicCapture"));
    m_thread.start();
    bool started = false;
    // Blocking keeps the locals captured by reference valid and makes the result ready to return.
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            m_buffer = new Buffer(m_format);
            m_buffer->open(QIODevice::WriteOnly);
            m_source = new QAudioSource(device, m_format);
            m_source->start(m_buffer);
            started = m_source->error() == QAudio::NoError;
        },
        Qt::BlockingQueuedConnection);
    return started;
}

QtAudioCaptureStream::~QtAudioCaptureStream()
{
    if (m_context) {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                // The source goes before the buffer it writes into.
                if (m_source)
                    m_source->stop();
                delete m_source;
                delete m_buffer;
                delete m_context;
            },
            Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
}

int QtAudioCaptureStream::sampleRate() const
{
    return m_format.sampleRate();
}

int QtAudioCaptureStream::channelCount() const
{
    return m_format.channelCount();
}

int QtAudioCaptureStream::read(float *interleaved, int maxFrames)
{
    return m_buffer ? m_buffer->take(interleaved, maxFrames) : 0;
}
