/*
 * Keeps a count and a concurrency model per calling thread in one mutex-guarded map, which
 * initialize and uninitialize update and outstanding sums up.
 */
#include "platform/ComApartment.h"

namespace platform {

HRESULT ComApartment::initialize(DWORD coInit)
{
    // Only the apartment bit is compared, so other flags in coInit never cause a mode conflict.
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    std::lock_guard<std::mutex> lock(m_mutex);
    ThreadState &state = m_threads[std::this_thread::get_id()];
    if (state.count == 0) {
        state.count = 1;
        state.model = model;
        return S_OK;
    }
    if (state.model != model)
        return RPC_E_CHANGED_MODE;
    ++state.count;
    return S_FALSE;
}

void ComApartment::uninitialize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_threads.find(std::this_thread::get_id());
    if (it == m_threads.end() || it->second.count == 0) {
        ++m_unmatched;
        return;
    }
    // Dropping the entry at zero lets the thread choose another model next time.
    if (--it->second.count == 0)
        m_threads.erase(it);
}

int ComApartment::outstanding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int total = 0;
    for (const auto &entry : m_threads)
        total += entry.second.count;
    return total;
}

int ComApartment::unmatchedUninitializations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unmatched;
}

} // namespace platform
