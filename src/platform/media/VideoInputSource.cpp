/*
 * Picks where cameras come from: a rig in the platform services takes precedence on each call,
 * otherwise callers share one Qt-backed source.
 */
#include "platform/media/VideoInputSource.h"

#include "platform/PlatformServices.h"
#include "platform/media/QtVideoInputSource.h"
#include "platform/sim/SimVideoInputSource.h"

#include <mutex>

namespace platform {

std::shared_ptr<VideoInputSource> videoInputSource()
{
    if (const auto &rig = services().rig)
        return sim::SimVideoInputSource::forRig(rig);
    static std::mutex mutex;
    // Weak, so the source lives only as long as some caller holds it; the next call after that
    // builds a new one.
    static std::weak_ptr<VideoInputSource> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<VideoInputSource> source = shared.lock();
    if (!source) {
        source = std::make_shared<QtVideoInputSource>();
        shared = source;
    }
    return source;
}

} // namespace platform
