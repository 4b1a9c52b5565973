#pragma once

#include "camera/MicrophoneVolume.h"
#include "platform/AudioCaptureStream.h"

#include <QtGlobal>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The sound of one audio input as the encoder thread reads it: the open microphone stream with
// the volume and mute state applied. The GUI thread opens, closes and switches the stream and sets
// the levels; the encoder thread reads. Every (re)opening starts a new generation, so the reader
// knows where the new stream's first sample belongs. A switch keeps what the old microphone heard
// and the reader had not taken yet: it is read before the new microphone's sound.
class AudioTap {
public:
    explicit AudioTap(MicrophoneInfo device);
    ~AudioTap();

    MicrophoneInfo device() const;
    // Switches an open tap to the new microphone at once.
    void setDevice(const MicrophoneInfo &device);
    void setVolume(float volume);
    void setMuted(bool muted);

    // Starts capturing on the clock's time line; false (the tap stays silent) when the microphone
    // cannot be opened.
    bool open(platform::MonotonicClock clock);
    void close();
    // Closes the microphone but keeps what it heard and the reader has not taken yet, for the
    // reader to take still: a recording that stops finishes with its last sound. The stream itself
    // stays with the reader until it lets it go (releaseHeard) or the tap ends, as a capture thread
    // held up hands what it heard before the close over late.
    void closeKeepingRest();
    // Lets go of the stream of a tap closed keeping its rest; what was kept stays to be read.
    void releaseHeard();
    // Closes the microphone at a switch (the sound switched off, another input): what it handed
    // over until now and the reader has not taken yet stays to be read, and nothing it hears from
    // now on reaches a reader, even one that took this tap before the switch and reads it late.
    void closeAtSwitch();

    struct Chunk {
        bool open = false;        // false: nothing captures, the reader fills silence
        quint64 generation = 0;
        qint64 openedAtUs = 0;    // on the clock given to open()
        int sampleRate = 0;
        int channels = 0;
        int frames = 0;
        std::vector<float> samples; // interleaved, levels applied
        bool more = false;          // read again at once: this was an earlier stream's rest
        // The last of the rest of a stream let go at a switch: the clock when the tap took it from
        // the microphone, by which all of it was heard (-1: none, or not the last of it).
        qint64 heardByUs = -1;
    };
    // Takes up to `maxFrames` captured frames.
    void read(Chunk &chunk, int maxFrames);

private:
    bool reopenLocked(std::unique_lock<std::mutex> &lock);
    // Keeps everything the open stream holds for the reader, levels applied; where the stream is
    // let go (`last`), with the clock it was all heard by.
    void keepLeftoverLocked(bool last);
    void applyLevelsLocked(float *samples, std::size_t count) const;

    mutable std::mutex m_mutex;
    MicrophoneInfo m_device;
    platform::MonotonicClock m_clock;
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
    bool m_open = false;
    bool m_keptForReader = false; // closed, the stream kept for the reader
    quint64 m_generation = 0;
    qint64 m_openedAtUs = 0;
    float m_volume = 1.0f;
    bool m_muted = false;
    // The sound of the streams before the last switches the reader has not taken yet, oldest
    // first, and how much of the first it has taken.
    std::deque<Chunk> m_leftovers;
    int m_leftoverRead = 0;
};
