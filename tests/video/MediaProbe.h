#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace videotest {

// What a recorded file holds, read back with libavformat and decoded with libavcodec.
struct ProbedFile {
    bool opened = false;
    QByteArray head;           // the first 16 bytes
    int videoStreams = 0;
    int audioStreams = 0;
    QString videoCodec;        // decoder name, e.g. "h264"
    int width = 0;
    int height = 0;
    std::vector<double> framePts;   // seconds, in presentation order
    std::vector<double> frameLuma;  // mean luma of each frame's centre, in presentation order
    std::vector<int> frameMarks;    // the number each frame carries (see paintMark), in presentation order
    QImage lastFrame;               // luma plane of the last frame shown
    double videoSeconds = 0;        // first picture's start to the last one's end
    bool decodedToEnd = false;      // every packet read and decoded without an error
    // What libavformat and libavcodec warned about while reading the file, and packets whose
    // decoding time did not move forward in their stream's time base.
    QStringList warnings;

    QString audioCodec;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> audio;       // first channel, decoded
    double audioStartSeconds = 0;
    double audioSeconds() const { return sampleRate ? double(audio.size()) / sampleRate : 0.0; }
};

// Writes `number` (below 1024) into the bottom quarter of `image` as ten black or white cells,
// which survive encoding: a picture read back tells which one it was whatever was left out.
void paintMark(QImage &image, int number);

ProbedFile probeFile(const QString &path);
// Seeks to `seconds` and decodes from there to the end; the pictures' times after the seek.
std::vector<double> pictureTimesFrom(const QString &path, double seconds, bool *decodedToEnd = nullptr);
// The duration the container states, in seconds (0 when none).
double statedDuration(const QString &path);
// Every warning any probe met since the last call, with the file it came from.
QStringList takeProbeWarnings();

// Moments a recording marks in both its tracks, found without holding the whole sound.
struct MarkTimes {
    std::vector<double> flashes; // seconds: pictures bright in their centre after a dark one
    std::vector<double> clicks;  // seconds: the sound's first channel above `level` after a quiet second
    // Where the sound's first channel stays below `hush` for `shortestHushS` or more: start and
    // end, seconds.
    std::vector<std::pair<double, double>> hushes;
    bool decodedToEnd = false;
};
// With `hush` 0 no hushes are looked for.
MarkTimes findMarks(const QString &path, double level = 0.3, double hush = 0.0, double shortestHushS = 0.005);

// Root mean square of samples [from, to).
double rms(const std::vector<float> &samples, std::size_t from, std::size_t to);
// Frequency by counting rising zero crossings over [from, to).
double dominantFrequency(const std::vector<float> &samples, int sampleRate, std::size_t from, std::size_t to);

} // namespace videotest
