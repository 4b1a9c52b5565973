/*
 * Keeps the links between a session and its inputs and recorder matching on both sides. A setter
 * unhooks the old partner, takes the new one from any other session, then writes both pointers;
 * the destructor passes null to each setter.
 */
#include "video/RecordingSession.h"

#include "video/AudioInput.h"
#include "video/MediaRecorder.h"
#include "video/VideoFrameInput.h"

RecordingSession::~RecordingSession()
{
    setVideoFrameInput(nullptr);
    setAudioInput(nullptr);
    setRecorder(nullptr);
}

void RecordingSession::setVideoFrameInput(VideoFrameInput *input)
{
    if (input == m_videoInput)
        return;
    if (m_videoInput)
        m_videoInput->m_session = nullptr;
    // The other session's setter also clears the input's m_session, so this must come before that
    // pointer is set here.
    if (input && input->m_session)
        input->m_session->setVideoFrameInput(nullptr);
    m_videoInput = input;
    if (input)
        input->m_session = this;
}

void RecordingSession::setAudioInput(AudioInput *input)
{
    if (input == m_audioInput)
        return;
    if (m_audioInput)
        m_audioInput->m_session = nullptr;
    if (input && input->m_session)
        input->m_session->setAudioInput(nullptr);
    m_audioInput = input;
    if (input)
        input->m_session = this;
    // Sent last, so the recorder finds the new input already linked.
    if (m_recorder)
        m_recorder->audioInputChanged();
}

void RecordingSession::setRecorder(MediaRecorder *recorder)
{
    if (recorder == m_recorder)
        return;
    if (m_recorder)
        m_recorder->m_session = nullptr;
    if (recorder && recorder->m_session)
        recorder->m_session->setRecorder(nullptr);
    m_recorder = recorder;
    if (recorder)
        recorder->m_session = this;
}
