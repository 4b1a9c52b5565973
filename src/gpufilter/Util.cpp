/*
 * Keeps one process-wide resource folder, shared by its setter and getter under a mutex, and
 * offers wall-clock time and printf-style formatting that do not touch it.
 */
#include "gpufilter/Util.h"

#include "gpufilter/GlGraphLog.h"

#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <mutex>
#include <system_error>
#include <vector>

namespace glgraph {

std::filesystem::path Util::resource_root_path_;

namespace {

std::mutex &ResourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Made once and never freed; null if newlocale fails, and StringFormat then formats in the
// thread's current locale.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

void Util::SetResourcePath(const std::filesystem::path &path)
{
    LogInfo("SetResourcePath: {}", path.string());
    std::lock_guard<std::mutex> lock(ResourceMutex());
    resource_root_path_ = path;
}

std::filesystem::path Util::GetResourcePath()
{
    {
        // The path is copied out under the lock, which ends with this block, before the file
        // system is asked.
        std::lock_guard<std::mutex> lock(ResourceMutex());
        if (!resource_root_path_.empty())
            return resource_root_path_;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
        LogError("resource_root_path_ is empty and the working directory cannot be read: {}",
                 ec.message());
        return {};
    }
    LogInfo("resource_root_path_ is empty, using default path: {}", cwd.string());
    return cwd;
}

int64_t Util::NowTimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Util::StringFormat(const char *format, ...)
{
    if (!format)
        return {};
    // uselocale switches only this thread, so other threads keep the application's locale.
    const locale_t c = CLocale();
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);

    std::string result;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it gets the copy and args stays fresh for the writing
    // pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed >= 0) {
        // Caught here so that a failed allocation gives an empty string and still reaches va_end
        // and the restoring of the locale.
        try {
            // One byte more for the terminator: "%d" with 123 needs 3, so the buffer holds 4.
            std::vector<char> buffer(static_cast<size_t>(needed) + 1);
            if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == needed)
                result.assign(buffer.data(), static_cast<size_t>(needed));
        } catch (const std::bad_alloc &) {
            result.clear();
        }
    }
    va_end(args);

    if (c)
        uselocale(previous);
    return result;
}

} // namespace glgraph
