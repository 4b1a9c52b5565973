/*
 * Opens the main window's inner state to the tests through one small object that holds a pointer
 * to it. Fields are reached by passing a named member pointer to get, as in get(S::m_scenes),
 * while the other methods forward to the window or plant state in it. What the tests read and
 * write is the live window, not a copy.
 */
#pragma once

#include "WindowFixture.h"

#include <QTest>

#include <functional>

class QIODevice;

// What the shell, microphone and settings tests reach inside the window.
class ShellTestAccess {
public:
    explicit ShellTestAccess(MainWindow *window) : w(window) {}
    // Not owned; the window has to outlive this object and any reference taken through it.
    MainWindow *w;

    // Returns a reference to the field itself, so a test can assign through it. The method is
    // const because only the pointer is, not the window behind it.
    template <typename Member>
    auto &get(Member MainWindow::*member) const
    {
        return w->*member;
    }
    int hitTestEdge(const QPoint &p) const { return w->hitTestEdge(p); }
    UvcCameraManager &cameraManager() const { return w->m_cameraManager; }

    MicrophoneInfo resolveMicrophone() const { return w->resolveMicrophone(); }
    void scheduleAudioInputsRefresh() const { w->scheduleAudioInputsRefresh(); }
    void setMicVolume(int v) const { w->setMicVolume(v); }
    void refreshMicVolumeFromSystem() const { w->refreshMicVolumeFromSystem(); }
    void updateMicLevelState() const { w->updateMicLevelState(); }
    void pollMicLevel() const { w->pollMicLevel(); }
    // Feeds the level poll from `device` in `format`, as a started monitor would.
    void feedLevelMonitor(QIODevice *device, const QAudioFormat &format) const
    {
        // Only the pointer is stored and ownership stays with the caller. Once it is set,
        // levelMonitorRunning returns true.
        w->m_micIo = device;
        w->m_micFormat = format;
    }
    bool levelMonitorRunning() const { return w->m_micIo != nullptr; }

    void trimMemory() const { w->trimMemory(); }
    void trimMemoryIfIdle() const { w->trimMemoryIfIdle(); }
    void importConfiguration() const { w->importConfiguration(); }
    void exportConfiguration() const { w->exportConfiguration(); }
    QString userJsonDir() const { return w->userJsonDir(); }
    bool switchToDevice(const QByteArray &id) const { return w->switchToDevice(id); }

    // Ten plain records with the first current, as the scene file gives them.
    void setScenes(bool preview, bool recordWithAudio = true) const
    {
        // Replaces the whole list, so references to earlier records must not be used afterwards.
        w->m_scenes = QList<SceneData>(w->m_sceneSlotCount);
        for (SceneData &scene : w->m_scenes) {
            scene.devicePreview = preview;
            scene.recordWithAudio = recordWithAudio;
        }
        w->m_currentSceneIndex = 0;
    }

// Each line makes a constant of the same name holding a pointer to the member. It is formed inside
// this class, so tests can use the constant without access to the member. A new field needs one
// more line here.
#define SHELL_ACCESS(name) static constexpr auto name = &MainWindow::name;
    SHELL_ACCESS(m_maximizeButton)
    SHELL_ACCESS(m_restoreButton)
    SHELL_ACCESS(m_deviceCombo)
    SHELL_ACCESS(m_audioInputCombo)
    SHELL_ACCESS(m_languageCombo)
    SHELL_ACCESS(m_micVolumeCard)
    SHELL_ACCESS(m_audioLevelBars)
    SHELL_ACCESS(m_micVolume)
    SHELL_ACCESS(m_sceneListScrollArea)
    SHELL_ACCESS(m_sceneScrollBarHideTimer)
    SHELL_ACCESS(m_sceneButtons)
    SHELL_ACCESS(m_rotateLeftButton)
    SHELL_ACCESS(m_rotateRightButton)
    SHELL_ACCESS(m_flipHorizontalButton)
    SHELL_ACCESS(m_flipVerticalButton)
    SHELL_ACCESS(m_tabPanel)
    SHELL_ACCESS(m_sleepOverlay)
    SHELL_ACCESS(m_fpsBadge)
    SHELL_ACCESS(m_videoWidget)
    SHELL_ACCESS(m_beautifyWidget)
    SHELL_ACCESS(m_virtualCamera)
    SHELL_ACCESS(m_scenes)
    SHELL_ACCESS(m_currentSceneIndex)
    SHELL_ACCESS(m_resizeEdge)
    SHELL_ACCESS(m_maximized)
    SHELL_ACCESS(m_cameraReady)
    SHELL_ACCESS(m_audioInputDeviceId)
    SHELL_ACCESS(m_beautyOn)
    SHELL_ACCESS(m_filterPresetOn)
    SHELL_ACCESS(m_filterLutOn)
    SHELL_ACCESS(m_greenOn)
    SHELL_ACCESS(m_blurOn)
    SHELL_ACCESS(m_replaceOn)
#undef SHELL_ACCESS
};

namespace shelltest {

// Keeps events running between checks and returns false when the time is up. The condition is
// called repeatedly, so it should only look and change nothing.
inline bool waitUntil(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace shelltest
