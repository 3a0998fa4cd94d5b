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
class Watchdog {
  public:
    Watchdog(double seconds, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, seconds] {
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
            while (!done_.load()) {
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
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace zeb_test
