#pragma once

#include "platform/ComInterfaces.h"

#include <utility>

namespace platform {

// Owns one reference to a COM object and releases it when it goes, so that every early return
// still balances the references.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T *adopted) : m_p(adopted) {}
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ComPtr(ComPtr &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr &operator=(ComPtr &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Out-parameter for a call that hands back a new reference.
    T **put()
    {
        reset();
        return &m_p;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

    T *detach() { return std::exchange(m_p, nullptr); }
    void reset()
    {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }

private:
    T *m_p = nullptr;
};

// Drops a reference held in a plain member pointer and nulls it, so that a second call is harmless.
template <class T>
void releaseAndNull(T *&p)
{
    if (p)
        std::exchange(p, nullptr)->Release();
}

} // namespace platform
