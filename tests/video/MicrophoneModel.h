#pragma once

// Microphones as they come, for the recorder's sound: a clock a little off the machine's, periods
// that come unevenly, a first sample some time after the open, sound lost on the way, a capture
// thread held up, a device that goes away. What it hears is set on the recording's time line, so
// that a test knows where each sound belongs in the file.

#include "platform/AudioCaptureStream.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace videotest {

inline constexpr int kMicRate = 48000;
inline constexpr qint64 kClickUs = 10'000;
inline constexpr qint64 kNever = std::numeric_limits<qint64>::max() / 4;

struct Span {
    qint64 atUs = 0; // on the recording's time line
    qint64 lengthUs = 0;
    qint64 endUs() const { return atUs + lengthUs; }
};

// The spans in order, those that touch or overlap made one.
inline std::vector<Span> merged(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.atUs < b.atUs; });
    std::vector<Span> out;
    for (const Span &span : spans) {
        if (!out.empty() && span.atUs <= out.back().endUs())
            out.back().lengthUs = std::max(out.back().endUs(), span.endUs()) - out.back().atUs;
        else
            out.push_back(span);
    }
    return out;
}

// Spans of `lengthUs` every `everyUs` from `firstUs`, each ending before `untilUs`.
inline std::vector<Span> every(qint64 firstUs, qint64 everyUs, qint64 lengthUs, qint64 untilUs)
{
    std::vector<Span> spans;
    for (qint64 at = firstUs; at + lengthUs < untilUs; at += everyUs)
        spans.push_back({at, lengthUs});
    return spans;
}

// One read of a microphone: when, and how many samples it had handed over in all by then.
// `whole`: it handed over everything up to its last period's end, so that end lies between the
// read before and this one; a read cut short (by the reader's room, or by a held-up thread) tells
// no such thing.
struct MicRead {
    qint64 atUs = 0;
    qint64 handed = 0;
    bool whole = false;
};

// Samples heard and never handed over, from the one heard at `atUs` on.
struct MicSkip {
    double atUs = 0;
    qint64 samples = 0;
};

// One opening of a microphone: where its first sample was heard, its rate, every read, and
// every stretch of samples it did not hand over.
struct MicStream {
    double startUs = 0;
    double rate = kMicRate;
    std::vector<MicRead> reads;
    std::vector<MicSkip> skips;
};

// What a microphone heard and never handed over, as it tells it: sound its stream let go because
// no reader came for longer than it keeps, everything from the moment it went away, and where it
// stood when it was closed. And what it handed over when, which is all a recorder sees of it.
struct MicLog {
    std::mutex mutex;
    std::vector<MicStream> streams;
    std::vector<Span> dropped;
    qint64 goneFromUs = kNever;
    qint64 closedFromUs = kNever;
    void drop(double fromUs, double toUs)
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back({qint64(fromUs), qint64(std::ceil(toUs - fromUs))});
    }
};

// How a microphone hands its sound over.
struct Microphone {
    double ppm = 0;             // how fast its clock runs against the machine's
    qint64 shortestUs = 10'000; // its periods, drawn evenly between these
    qint64 longestUs = 10'000;
    qint64 startsAfterUs = 0;   // its first sample was heard this long after it was opened
    std::vector<Span> losses;   // heard, never handed over (a busy USB bus drops a period or two)
    std::vector<Span> holds;    // its capture thread held up: nothing handed over, then all of it
    qint64 goneAtUs = kNever;   // from here it hands nothing over (pulled out, a driver that stopped)
    // What its stream keeps for a reader that does not come: the media stack's keeps two seconds.
    qint64 keepsUs = platform::kCaptureBacklogUs;
};

// Hears a quiet 440 Hz tone in `tone` and a click (10 ms of 2 kHz) at each of `clicks`, both on the
// recording's time line: the n-th sample was heard n / (48 kHz * (1 + ppm)) after its start. It
// hands over what it heard up to the end of each period, none of what it lost, nothing while its
// thread is held up (not even the period it was capturing then) and nothing once it is gone; it
// keeps what its stream keeps for a reader and lets the rest go.
class ModelMicrophone : public platform::AudioCaptureStream {
public:
    ModelMicrophone(platform::MonotonicClock clock, qint64 originUs, Microphone model, std::vector<qint64> clicks,
                    std::vector<Span> tone, std::shared_ptr<MicLog> log, quint64 seed)
        : m_clock(std::move(clock)), m_originUs(originUs),
          m_startUs(double(m_clock() - originUs + model.startsAfterUs)), m_model(std::move(model)),
          m_clicks(std::move(clicks)), m_tone(std::move(tone)), m_log(std::move(log)),
          m_rate(kMicRate * (1.0 + m_model.ppm * 1e-6)), m_random(seed), m_boundaryUs(m_startUs)
    {
        for (std::size_t i = 0; i < m_sine.size(); ++i)
            m_sine[i] = float(0.1 * std::sin(2 * M_PI * double(i) / double(m_sine.size())));
        m_periodUs = nextPeriod();
        m_boundaries.push_back(m_boundaryUs);
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_stream = m_log->streams.size();
        m_log->streams.push_back({m_startUs, m_rate, {}, {}});
    }
    ~ModelMicrophone() override
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->closedFromUs = std::min(m_log->closedFromUs, qint64(heardAt(m_next)));
    }

    int sampleRate() const override { return kMicRate; }
    int channelCount() const override { return 1; }
    int read(float *samples, int maxFrames) override
    {
        const double nowUs = double(m_clock() - m_originUs);
        if (nowUs >= double(m_model.goneAtUs)) {
            if (!m_gone) {
                std::lock_guard<std::mutex> lock(m_log->mutex);
                m_log->goneFromUs = qint64(heardAt(m_next));
            }
            m_gone = true;
            return 0;
        }
        while (m_boundaryUs + double(m_periodUs) <= nowUs) {
            m_boundaryUs += double(m_periodUs);
            m_periodUs = nextPeriod();
            m_boundaries.push_back(m_boundaryUs);
        }
        while (m_boundaries.size() > 1 && m_boundaries[1] < nowUs - kBoundariesKeptUs)
            m_boundaries.pop_front();
        double handedUntilUs = m_boundaryUs;
        for (const Span &hold : m_model.holds) {
            // The thread stopped there: the period it was capturing comes with the rest after.
            if (nowUs >= double(hold.atUs) && nowUs < double(hold.endUs()))
                handedUntilUs = std::min(handedUntilUs, lastBoundaryBefore(double(hold.atUs)));
        }
        const qint64 heard = std::max<qint64>(0, qint64((handedUntilUs - m_startUs) * m_rate / 1e6));
        const qint64 kept = m_model.keepsUs * kMicRate / 1'000'000;
        if (heard - m_next > kept) {
            m_log->drop(heardAt(m_next), heardAt(heard - kept));
            skip(heard - kept);
        }
        int n = 0;
        while (n < maxFrames && m_next < heard) {
            const double atUs = heardAt(m_next);
            if (const Span *loss = lossAt(atUs)) {
                skip(std::max(m_next + 1, qint64(std::ceil((double(loss->endUs()) - m_startUs) * m_rate / 1e6))));
                continue;
            }
            samples[n++] = sampleAt(m_next, atUs);
            ++m_next;
        }
        m_handed += n;
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->streams[m_stream].reads.push_back(
            {qint64(nowUs), m_handed, m_next >= heard && handedUntilUs == m_boundaryUs});
        return n;
    }

private:
    qint64 nextPeriod()
    {
        const qint64 spread = m_model.longestUs - m_model.shortestUs;
        return m_model.shortestUs + (spread > 0 ? qint64(m_random() % quint64(spread + 1)) : 0);
    }
    double heardAt(qint64 index) const { return m_startUs + double(index) * 1e6 / m_rate; }
    void skip(qint64 to)
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->streams[m_stream].skips.push_back({heardAt(m_next), to - m_next});
        m_next = to;
    }
    double lastBoundaryBefore(double atUs) const
    {
        const auto after = std::upper_bound(m_boundaries.begin(), m_boundaries.end(), atUs);
        return after == m_boundaries.begin() ? m_startUs : *std::prev(after);
    }
    const Span *lossAt(double atUs)
    {
        while (m_lossIndex < m_model.losses.size() && double(m_model.losses[m_lossIndex].endUs()) <= atUs)
            ++m_lossIndex;
        if (m_lossIndex < m_model.losses.size() && double(m_model.losses[m_lossIndex].atUs) <= atUs)
            return &m_model.losses[m_lossIndex];
        return nullptr;
    }
    float sampleAt(qint64 index, double atUs)
    {
        while (m_toneIndex < m_tone.size() && double(m_tone[m_toneIndex].endUs()) <= atUs)
            ++m_toneIndex;
        const bool tone = m_toneIndex < m_tone.size() && double(m_tone[m_toneIndex].atUs) <= atUs;
        float value = tone ? m_sine[std::size_t(index * 440 % kMicRate * qint64(m_sine.size()) / kMicRate)] : 0.0f;
        while (m_clickIndex < m_clicks.size() && double(m_clicks[m_clickIndex] + kClickUs) <= atUs)
            ++m_clickIndex;
        if (m_clickIndex < m_clicks.size() && double(m_clicks[m_clickIndex]) <= atUs) {
            const double intoClickUs = atUs - double(m_clicks[m_clickIndex]);
            value += float(0.8 * std::sin(2 * M_PI * 2000.0 * intoClickUs / 1e6));
        }
        return value;
    }

    platform::MonotonicClock m_clock;
    qint64 m_originUs;
    double m_startUs; // its first sample, on the recording's time line
    Microphone m_model;
    std::vector<qint64> m_clicks;
    std::vector<Span> m_tone;
    std::shared_ptr<MicLog> m_log;
    double m_rate;
    std::mt19937_64 m_random;
    std::array<float, 4800> m_sine{};
    std::size_t m_toneIndex = 0;
    std::size_t m_clickIndex = 0;
    std::size_t m_lossIndex = 0;
    double m_boundaryUs;
    qint64 m_periodUs = 0;
    // The ends of the periods of the last seconds, for a hold that began among them.
    static constexpr double kBoundariesKeptUs = 5e6;
    std::deque<double> m_boundaries;
    qint64 m_next = 0; // the index of the next sample to hand over
    qint64 m_handed = 0;
    std::size_t m_stream = 0; // its reads in the log
    bool m_gone = false;
};

} // namespace videotest
