// The record of a delay line as zebhost reads it. zebhost sees the package
// only through the embedding layer, so the layout it expects is declared
// here, once; tests/zebhost/delayline_view_test.cpp checks it field by field
// against the package's own declaration.
#pragma once

#include <cstdint>

#include <cstddef>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "host/kmr.h"

namespace zebhost {

class Script;
struct Word;

// The kmrlib class whose objects have this layout.
constexpr const char delayline_class_name[] = "delayline";

struct DelaylineView {
    hxs_object header;
    int32_t type;
    float* buffer; // frame 0 of the ring; frame f, channel c at buffer[f * channels + c]
    int32_t length_samples;
    int32_t size;
    int32_t guard;
    int32_t capacity;
    double length_ms;
    int32_t channels;
    int32_t write_pos;
    double line_time;
    double host_time;
    double sample_rate;
    int32_t vector_size;
    double vector_ms;
    int32_t block_size;
};

// The class whose boxes write a signal into a line they hold, and the start
// of their record: the object header, then the line's client fields. A
// line whose name was in use when its box made it is named by nobody: it
// is found through its box.
constexpr const char writer_class_name[] = "zeb.dline~";

struct WriterView {
    hxs_object header;
    struct {
        void* timebase;
        double local_time;
        hxs_timebase_entry entry;
    } timebase_client;
    t_symbol* name;            // the name the box defined, or null
    DelaylineView* delay_line; // the line it holds, or null
    int32_t frozen;            // nonzero while its "freeze" holds the line
};

// The ring frame of package time t: the vector that ended at the line's
// time starts at write_pos, as frames added into a line map it.
int64_t frame_of(const DelaylineView& v, int64_t t);
// Frames of package times first ... first + count - 1, channels interleaved,
// appended to out, by that mapping. The caller holds the line still
// (embed::inspect).
void append_times(const DelaylineView& v, int64_t first, int64_t count, std::vector<float>& out);
// A ring to read, and a time to read it by (a line's time is set when its
// owner starts processing; before that it holds whatever memory held).
bool sized(const DelaylineView& v);

// "in LABEL" after the command's `least` words picks the patcher whose boxes'
// view of the names is taken; otherwise the script's top level. *end is set
// to the number of words before it.
embed::Patcher* scope_of(Script& s, const std::vector<Word>& w, size_t least, size_t* end);
// The line a name holds as seen from the patcher, or a Fault that says why
// there is none.
const DelaylineView* find_line(const std::string& name, embed::Patcher* from);

} // namespace zebhost
