// The embedding layer driven by an audio server, without one: a thread of
// the test calls drive_period as a server's process callback would. Runs
// wait for the driver's vectors, each period runs its vectors at their
// offsets, and drive_end releases a run that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "embed/embed.h"
#include "sim/sim.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

// What the driver saw: the offsets of the vectors of each period.
struct Offsets {
    std::vector<int32_t> seen;
};

void note_offset(void* ctx, int32_t offset) {
    auto* o = static_cast<Offsets*>(ctx);
    if (o->seen.size() < o->seen.capacity())
        o->seen.push_back(offset);
}

class Driven : public ::testing::Test {
  protected:
    void SetUp() override {
        embed::console_set_echo(false);
        embed::set_driven(true);
    }
    void TearDown() override {
        stop = true;
        if (driver.joinable())
            driver.join();
        embed::set_driven(false);
        zeb_test::free_all(boxes);
    }
    // Periods of `samples`, one after another, until the test ends.
    void drive(int32_t samples, bool in_step) {
        driver = std::thread([this, samples, in_step] {
            while (!stop) {
                embed::drive_period(samples, in_step, note_offset, &offsets);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::vector<embed::Box*> boxes;
    Offsets offsets;
    std::atomic<bool> stop{false};
    std::thread driver;
};

TEST_F(Driven, RunsWaitForThePeriodsVectors) {
    zeb_test::Watchdog watchdog(30, "the driven run");
    embed::Box* line =
        zeb_test::make("zeb.dline~", {embed::atom_symbol("driven_line"), embed::atom_int(100)});
    boxes = {line};
    ASSERT_TRUE(line);
    embed::DspSettings settings;
    settings.sample_rate = 48000;
    settings.io_vector_size = 256;
    embed::dsp_on(settings);
    offsets.seen.reserve(64);
    drive(256, false);
    embed::run_vectors(40);
    EXPECT_GE(embed::samples_processed(), 40 * 64);
    // the chain's samples come in whole periods of four vectors
    stop = true;
    driver.join();
    EXPECT_EQ(embed::samples_processed() % 256, 0);
    ASSERT_GE(offsets.seen.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(offsets.seen[i], static_cast<int32_t>(i % 4) * 64) << i;
}

// In step the virtual clock moves by each vector's duration, as offline: a
// second of audio at 32 kHz is a second on the host clock, to the sample.
TEST_F(Driven, InStepTheClockMovesWithTheVectors) {
    zeb_test::Watchdog watchdog(30, "the run in step");
    embed::DspSettings settings;
    settings.sample_rate = 32000;
    settings.io_vector_size = 128;
    offsets.seen.reserve(1);
    drive(128, true);
    embed::run_vectors(1); // a vector in step: the clock is the virtual one now
    // With no chain the count stands still: this is the count at "dsp on",
    // from which the runs count their vectors.
    const int64_t at_dsp_on = embed::samples_processed();
    embed::dsp_on(settings);
    // The driver may have run vectors of the new chain by now, each of 2 ms.
    double started = 0;
    int64_t first = 0;
    embed::inspect([&] {
        started = sim_time_ms();
        first = embed::samples_processed();
    });
    embed::run_vectors(500);
    double now = 0;
    int64_t last = 0;
    embed::inspect([&] {
        now = sim_time_ms();
        last = embed::samples_processed();
    });
    EXPECT_EQ(started, std::ceil(started)); // dsp on starts on a whole millisecond
    EXPECT_EQ(now - started, static_cast<double>(last - first) / 32.0);
    EXPECT_GE(last - at_dsp_on, 500 * 64);
}

TEST_F(Driven, DriveEndReleasesARunThatWaits) {
    zeb_test::Watchdog watchdog(30, "the run released");
    std::atomic<bool> returned{false};
    std::thread run([&] {
        embed::run_vectors(10); // no driver: nothing runs the vectors
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    embed::drive_end();
    run.join();
    EXPECT_TRUE(returned);
    embed::run_vectors(10); // and later runs return at once
}

} // namespace
