#pragma once

#include "platform/WinTypes.h"

#include <map>
#include <mutex>
#include <thread>

namespace platform {

// Per-thread COM initialisation bookkeeping: the first CoInitializeEx of a thread gives S_OK,
// later ones S_FALSE, one with another concurrency model RPC_E_CHANGED_MODE; every successful
// call needs one CoUninitialize. Kept in one place so that tests can see whether a component
// left a thread's apartment unbalanced.
class ComApartment {
public:
    HRESULT initialize(DWORD coInit);
    void uninitialize();

    // Successful initialisations not yet undone, over all threads.
    int outstanding() const;
    // CoUninitialize calls made on a thread that had nothing left to undo.
    int unmatchedUninitializations() const;

private:
    struct ThreadState {
        int count = 0;
        DWORD model = 0;
    };

    mutable std::mutex m_mutex;
    std::map<std::thread::id, ThreadState> m_threads;
    int m_unmatched = 0;
};

} // namespace platform
