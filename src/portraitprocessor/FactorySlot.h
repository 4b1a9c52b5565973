#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <functional>
#include <memory>

// A replaceable maker of one implementation of `Interface`: empty, it makes `Default`. Guarded,
// because a worker may be built on any thread while a test swaps the maker.
template <typename Interface>
class FactorySlot {
public:
    using Factory = std::function<std::unique_ptr<Interface>()>;

    void set(Factory factory)
    {
        QMutexLocker lock(&m_mutex);
        m_factory = std::move(factory);
    }

    template <typename Default>
    std::unique_ptr<Interface> make()
    {
        Factory factory;
        {
            QMutexLocker lock(&m_mutex);
            factory = m_factory;
        }
        if (factory)
            return factory();
        return std::make_unique<Default>();
    }

private:
    QMutex m_mutex;
    Factory m_factory;
};
