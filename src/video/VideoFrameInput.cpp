/*
 * Passes each frame straight to the attached session's recorder, and on destruction has the
 * session drop its pointer to this object.
 */
#include "video/VideoFrameInput.h"

#include "video/MediaRecorder.h"
#include "video/RecordingSession.h"

VideoFrameInput::VideoFrameInput(QObject *parent) : QObject(parent) {}

VideoFrameInput::~VideoFrameInput()
{
    if (m_session)
        m_session->setVideoFrameInput(nullptr);
}

bool VideoFrameInput::sendVideoFrame(const RecorderVideoFrame &frame)
{
    MediaRecorder *recorder = m_session ? m_session->recorder() : nullptr;
    return recorder && recorder->takeVideoFrame(frame);
}
