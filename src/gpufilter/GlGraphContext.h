#pragma once

#include <atomic>
#include <functional>
#include <memory>

struct GLFWwindow;

namespace glgraph {

class DispatchQueue;
class FramebufferFactory;
class GlGraphProgram;

// The process-wide OpenGL context of the graph and the render thread that owns it. Created on
// first use, never destroyed. Every GL call of the graph runs on the render thread through
// SyncRunWithContext.
class GlGraphContext {
public:
    // The singleton; constructs it (and tries to create the GL context) on the first call.
    static GlGraphContext *GetInstance();

    // Runs `task` on the render thread with the context current and waits for it. Called on the
    // render thread it runs inline.
    void SyncRunWithContext(std::function<void()> task);

    // Whether the context was created and its entry points resolved. Without it no GL call may
    // be made: every Create of the graph fails and callers pass their frames through.
    bool IsUsable() const { return usable_.load(std::memory_order_acquire); }

    // Builds an object's GL side: runs `init` on the render thread and reports its result. False
    // without a usable context (init not run) and when init throws (logged).
    static bool InitOnRenderThread(const std::function<bool()> &init);

    // Render thread only.
    void SetActiveGlProgram(GlGraphProgram *program);
    GlGraphProgram *GetActiveGlProgram() const { return active_program_; }
    // A program that goes away must not stay recorded as current: a later program at the same
    // address would then never be bound.
    void ForgetGlProgram(GlGraphProgram *program);

    void UseAsCurrent();
    bool IsRenderThread() const;

    FramebufferFactory *GetFramebufferFactory() const { return framebuffer_factory_.get(); }
    GLFWwindow *GetGLContext() const { return window_; }

private:
    GlGraphContext();
    ~GlGraphContext() = delete;
    void Init();
    void CreateContext();

    std::unique_ptr<FramebufferFactory> framebuffer_factory_;
    GlGraphProgram *active_program_ = nullptr;
    unsigned active_program_name_ = 0xFFFFFFFFu;
    std::shared_ptr<DispatchQueue> task_queue_;
    GLFWwindow *window_ = nullptr;
    std::atomic<bool> usable_{false};
};

} // namespace glgraph
