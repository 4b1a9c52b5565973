/*
 * Owns the single hidden window whose GL context serves the whole graph, and funnels work to the
 * one thread where that context is current. The first GetInstance call builds the task queue, then
 * creates the context as a task on it. If that fails the object still exists but stays unusable,
 * so callers test IsUsable before making GL calls. It also remembers which program is bound, to
 * skip needless binds.
 */
#include "gpufilter/GlGraphContext.h"

#include "gpufilter/DispatchQueue.h"
#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphLog.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/Util.h"
#include "platform/UsableCores.h"

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include <exception>
#include <mutex>
#include <new>

namespace glgraph {

namespace {

// Published with release and read with acquire, so a thread that sees the pointer also sees the
// finished object.
std::atomic<GlGraphContext *> g_instance{nullptr};

std::mutex &InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

void OnGlfwError(int code, const char *description)
{
    LogError("GLFW error: {}", Util::StringFormat("%d %s", code, description ? description : ""));
}

} // namespace

GlGraphContext *GlGraphContext::GetInstance()
{
    GlGraphContext *instance = g_instance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(InstanceMutex());
    // Checked again under the lock, since another thread may have built the instance between the
    // first load and here.
    instance = g_instance.load(std::memory_order_relaxed);
    if (!instance) {
        // The application sets this at start; a program that only filters pictures gets it here,
        // before its first context.
        platform::limitRendererThreadsToUsableCores();
        // The constructor waits for the render thread while this thread holds the mutex, so
        // nothing run during context creation may call GetInstance: it would wait for the same
        // mutex forever.
        instance = new (std::nothrow) GlGraphContext();
        if (instance)
            g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

GlGraphContext::GlGraphContext()
{
    LogDebug("Creating GlGraphContext");
    // The queue must exist before Init, which already runs its work through it.
    task_queue_ = std::make_shared<DispatchQueue>();
    framebuffer_factory_ = std::make_unique<FramebufferFactory>();
    Init();
}

void GlGraphContext::Init()
{
    SyncRunWithContext([this] {
        LogInfo("Initializing GlGraphContext");
        CreateContext();
    });
}

void GlGraphContext::CreateContext()
{
    LogDebug("Creating Windows/Linux OpenGL context");
    glfwSetErrorCallback(OnGlfwError);
    if (glfwInit() != GLFW_TRUE) {
        LogError("Failed to initialize GLFW");
        return;
    }
    // A 3.0 context without a profile hint: the filters' shaders are of the old style that only a
    // compatibility context accepts.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The window exists only to carry the context and is never shown.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(1, 1, "glgraph opengl context", nullptr, nullptr);
    if (!window_) {
        LogError("Failed to create GLFW window");
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window_);
    // libepoxy resolves entry points on first use; what can fail is the context itself, so check
    // that it is current and offers at least OpenGL 3.0.
    if (glfwGetCurrentContext() != window_ || epoxy_gl_version() < 30) {
        LogError("Failed to initialize GLAD");
        return;
    }
    // Set last, so the early returns above all leave the context marked unusable.
    usable_.store(true, std::memory_order_release);
    LogInfo("Windows/Linux OpenGL context created successfully");
}

void GlGraphContext::SyncRunWithContext(std::function<void()> task)
{
    task_queue_->runTask([this, &task] {
        // The window is still null while CreateContext itself runs as a task, hence the test.
        if (window_ && glfwGetCurrentContext() != window_)
            glfwMakeContextCurrent(window_);
        task();
    });
}

bool GlGraphContext::InitOnRenderThread(const std::function<bool()> &init)
{
    GlGraphContext *context = GetInstance();
    if (!context || !context->IsUsable())
        return false;
    // Stays false unless init runs to its end and reports success.
    bool ok = false;
    context->SyncRunWithContext([&] {
        try {
            // Exceptions are caught inside the task so that they do not travel out through the
            // queue.
            ok = init();
        } catch (const std::exception &e) {
            LogError("Init failed with an exception: {}", e.what());
            ok = false;
        } catch (...) {
            LogError("Init failed with an unknown exception");
            ok = false;
        }
    });
    return ok;
}

void GlGraphContext::SetActiveGlProgram(GlGraphProgram *program)
{
    if (!program)
        return;
    // Address and GL name must both match. A program object rebuilt in place keeps its address but
    // can get a new name, say 5 after 3, and then has to be bound again.
    if (program == active_program_ && program->GetProgram() == active_program_name_)
        return;
    active_program_ = program;
    active_program_name_ = program->GetProgram();
    program->UseProgram();
}

void GlGraphContext::ForgetGlProgram(GlGraphProgram *program)
{
    // Forgetting a program that is not the recorded one changes nothing.
    if (program == active_program_) {
        active_program_ = nullptr;
        active_program_name_ = 0xFFFFFFFFu;
    }
}

void GlGraphContext::UseAsCurrent()
{
    if (window_ && glfwGetCurrentContext() != window_)
        glfwMakeContextCurrent(window_);
}

bool GlGraphContext::IsRenderThread() const
{
    return task_queue_->isWorkerThread();
}

} // namespace glgraph
