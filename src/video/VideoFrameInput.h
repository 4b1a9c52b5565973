#pragma once

#include <QImage>
#include <QObject>

class RecordingSession;

// One picture for the recorder and the start time its source gave it (-1: none), in microseconds.
struct RecorderVideoFrame {
    QImage image; // shared, never copied on the way to the encoder
    qint64 startTimeUs = -1;
};

// Hands pictures to the recorder of the session it is attached to, like the media stack's video
// frame input.
class VideoFrameInput : public QObject {
    Q_OBJECT
public:
    explicit VideoFrameInput(QObject *parent = nullptr);
    ~VideoFrameInput() override;

    // False when no recorder takes the frame now: none is recording, or its queue is full.
    bool sendVideoFrame(const RecorderVideoFrame &frame);

    RecordingSession *captureSession() const { return m_session; }

private:
    friend class RecordingSession;
    RecordingSession *m_session = nullptr;
};
