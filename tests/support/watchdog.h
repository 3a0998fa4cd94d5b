// For the real-time tests: a fault that would make a run wait forever ends
// the test program in seconds, with a line that says where, rather than at
// the test driver's time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace zeb_test {

// It polls rather than waits on a condition with a time limit: the Windows
// build's test programs then need no thread routine that the embedding
// library does not already bring.
// A test that goes on for long calls progress() as it goes: the time then
// counts from the latest call, so that only a stall fails it.
class Watchdog {
  public:
    Watchdog(double seconds, std::string what)
        : what_(std::move(what)),
          seconds_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(seconds))) {
        progress();
        thread_ = std::thread([this, seconds] {
            while (!done_.load()) {
                const auto until = std::chrono::steady_clock::time_point(
                    std::chrono::steady_clock::duration(until_.load(std::memory_order_relaxed)));
                if (std::chrono::steady_clock::now() > until) {
                    std::fprintf(stderr, "watchdog: %s did not finish in %g s\n", what_.c_str(),
                                 seconds);
                    std::fflush(stderr);
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }
    void progress() {
        until_.store((std::chrono::steady_clock::now() + seconds_).time_since_epoch().count(),
                     std::memory_order_relaxed);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string what_;
    std::chrono::steady_clock::duration seconds_;
    std::atomic<std::chrono::steady_clock::rep> until_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace zeb_test
