#pragma once

// Qt hands a queued call, a thread's quit and a blocking call's return between threads inside its
// own library, which is not built with ThreadSanitizer: the tool cannot see that what one thread
// wrote before the hand-off is complete when the other thread goes on. In sanitizer builds a
// plain mutex, held by the sending side around the hand-off and taken once by the receiving side,
// makes the order visible. Other builds compile this to nothing.

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace handoff {

#if defined(__SANITIZE_THREAD__)
inline std::mutex &handOffMutex()
{
    static std::mutex m;
    return m;
}

// Held while the call is posted (or the thread told to quit).
class Send {
public:
    Send() : m_lock(handOffMutex()) {}

private:
    std::lock_guard<std::mutex> m_lock;
};

// Called first thing by the side that picks the hand-off up.
inline void receive()
{
    std::lock_guard<std::mutex> lock(handOffMutex());
}
#else
class Send {
public:
    Send() {}
};

inline void receive() {}
#endif

} // namespace handoff
