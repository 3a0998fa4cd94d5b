// Pieces the embedding layer's files share; not part of the public API.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "sim/host_lock.h"
#include "sim/sim.h"

namespace embed::detail {

// Everything the layer installs in the stand-in (console sink, class loader,
// the print class) happens once, on the first call of any entry point.
void ensure_init();

void install_console_sink();
void install_class_loader();
void register_print_class();
// What the host's print class is, in the form of a declared class's help.
std::vector<std::string> print_help();

// The host's dispatch knows no catch-all method, so a message of any other
// selector than int, float, list and obj reaches a print box through this:
// true when x is a print box and the message was printed.
extern t_class* print_class;
inline bool is_print_box(t_object* x) {
    return x && x->o_class == print_class;
}
bool print_message_any(t_object* x, t_symbol* selector, short count, const t_atom* atoms);

// Serialises changes to the DSP chain (start, stop, sources, boxes) with the
// audio thread of the real-time mode. Offline it is only ever taken by one
// thread.
sim::host_lock& chain_mutex();

// Drops the signal sources of a box that is being freed, in steps of the
// box's own sources. For tests: the map entries it has looked at so far,
// and the sources held.
void forget_sources(t_object* x);
int64_t source_visits();
size_t sources_held();

// Durations of one real-time thread's work (latency.cpp): made before the
// thread starts, added to by it alone, read once it has stopped.
class DurationHistogram {
  public:
    static constexpr size_t buckets = 44 * 64;
    void add(double ms); // allocates nothing
    double quantile_ms(double q) const;
    Durations figures() const;

  private:
    std::array<int64_t, buckets> counts_{};
    int64_t count_ = 0;
    double max_ms_ = 0;
};

} // namespace embed::detail
