// Settings of real-time recordings for their tests: the size of the ring
// between the audio thread and a recording's writer thread, and a hold on
// the writers, so that a full ring can be made at will.
#pragma once

#include <cstdint>

namespace zebhost {

// Frames of a ring made from now on (0: a few seconds at the line's rate).
void set_recording_ring_frames(int64_t frames);
// While held, the writer threads take nothing out of their rings.
void hold_recording_writers(bool held);

} // namespace zebhost
