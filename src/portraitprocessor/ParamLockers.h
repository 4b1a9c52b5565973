#pragma once

// Internal to the portrait processor: scoped read and write locks on its parameter lock.
//
// QReadWriteLock lives in the Qt library, which is not built with ThreadSanitizer, so the
// sanitizer sees neither its locking nor the order in which it is taken with the other locks.
// These lockers announce every lock and unlock to the sanitizer in sanitizer builds, so that a
// real race or lock-order inversion around the parameters is still reported.

#include <QReadWriteLock>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define MAROVEL_ANNOTATE_TSAN 1
#else
#define MAROVEL_ANNOTATE_TSAN 0
#endif

namespace portrait {

class ReadLocker {
public:
    explicit ReadLocker(QReadWriteLock *lock) : m_lock(lock)
    {
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_pre_lock(m_lock, __tsan_mutex_read_lock);
#endif
        m_lock->lockForRead();
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_post_lock(m_lock, __tsan_mutex_read_lock, 0);
#endif
    }
    ~ReadLocker()
    {
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_pre_unlock(m_lock, __tsan_mutex_read_lock);
#endif
        m_lock->unlock();
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_post_unlock(m_lock, __tsan_mutex_read_lock);
#endif
    }
    ReadLocker(const ReadLocker &) = delete;
    ReadLocker &operator=(const ReadLocker &) = delete;

private:
    QReadWriteLock *m_lock;
};

class WriteLocker {
public:
    explicit WriteLocker(QReadWriteLock *lock) : m_lock(lock)
    {
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_pre_lock(m_lock, 0);
#endif
        m_lock->lockForWrite();
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_post_lock(m_lock, 0, 0);
#endif
    }
    ~WriteLocker()
    {
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_pre_unlock(m_lock, 0);
#endif
        m_lock->unlock();
#if MAROVEL_ANNOTATE_TSAN
        __tsan_mutex_post_unlock(m_lock, 0);
#endif
    }
    WriteLocker(const WriteLocker &) = delete;
    WriteLocker &operator=(const WriteLocker &) = delete;

private:
    QReadWriteLock *m_lock;
};

} // namespace portrait
