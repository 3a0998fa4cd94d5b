// A recursive lock for the host's own bookkeeping that every vector passes
// (the DSP chain), cheaper than std::recursive_mutex where nobody else
// wants it: one word taken with a compare-and-swap and let go with an
// exchange, the holder known by the address of a thread-local. A thread
// that finds it held waits on a condition variable, and the unlock wakes one
// when the word says a thread may wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim {

class host_lock {
  public:
    void lock() {
        const void* self = &this_thread;
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t free_word = 0;
        if (!state_.compare_exchange_strong(free_word, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            wait();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ > 0)
            return;
        owner_.store(nullptr, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2) {
            std::lock_guard<std::mutex> hold(wait_lock_);
            released_.notify_one();
        }
    }

  private:
    // 2: whoever unlocks next wakes a waiter.
    void wait() {
        std::unique_lock<std::mutex> hold(wait_lock_);
        while (state_.exchange(2, std::memory_order_acquire) != 0)
            released_.wait(hold);
    }

    // initial-exec: the libraries that use it are linked, not opened at run
    // time, so no look-up per access
#if defined(__ELF__)
    __attribute__((tls_model("initial-exec")))
#endif
    static inline constinit thread_local char this_thread = 0;
    std::atomic<uint32_t> state_{0}; // 0 free, 1 held, 2 held and a thread may wait
    std::atomic<const void*> owner_{nullptr};
    uint32_t depth_ = 0; // the holder's only
    std::mutex wait_lock_;
    std::condition_variable released_;
};

} // namespace sim
