#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace test {

// Counts the matrices OpenCV allocates through its default allocator: every cv::Mat that owns its
// pixels, the temporaries inside OpenCV's own functions included. Planes (more than one row and
// more than one column) are counted apart from one-row or one-column matrices, which are the
// kernels OpenCV's filters copy on every call; planes of at least a page are also listed by size.
class MatAllocationCounter : public cv::MatAllocator {
public:
    static constexpr size_t kPage = 4096;

    explicit MatAllocationCounter(cv::MatAllocator *inner) : m_inner(inner) {}
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        if (!data) {
            const bool plane = dims >= 2 && sizes[0] > 1 && sizes[1] > 1;
            (plane ? planes : lines).fetch_add(1);
            size_t bytes = CV_ELEM_SIZE(type);
            for (int i = 0; i < dims; ++i)
                bytes *= size_t(sizes[i]);
            size_t seen = largest.load();
            while (bytes > seen && !largest.compare_exchange_weak(seen, bytes)) {
            }
            if (plane && bytes >= kPage) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pagePlanes.push_back({sizes[0], sizes[1], type, bytes});
            }
        }
        return m_inner->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData *data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return m_inner->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData *data) const override { m_inner->deallocate(data); }

    struct Plane {
        int rows;
        int cols;
        int type;
        size_t bytes;
    };

    // The planes of a page or more allocated since the last call.
    std::vector<Plane> takePagePlanes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Plane> taken;
        taken.swap(m_pagePlanes);
        return taken;
    }

    mutable std::atomic<long> planes{0};
    mutable std::atomic<long> lines{0};
    mutable std::atomic<size_t> largest{0}; // bytes of the largest matrix since it was last reset

private:
    cv::MatAllocator *m_inner;
    mutable std::mutex m_mutex;
    mutable std::vector<Plane> m_pagePlanes;
};

// Installed for the whole process on first use and never removed: matrices allocated through it
// must be freed through it, whenever that happens.
inline MatAllocationCounter &matAllocations()
{
    static MatAllocationCounter *counter = [] {
        auto *c = new MatAllocationCounter(cv::Mat::getStdAllocator());
        cv::Mat::setDefaultAllocator(c);
        return c;
    }();
    return *counter;
}

} // namespace test
