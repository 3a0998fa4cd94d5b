// The command "play": a delay line's newest vector (its input, as its writer
// wrote it) or the vector its writer overwrites next (its output, with what
// frames added into the line put there) copied into a JACK output port at
// every vector (after its chain, or for the output right before it), so
// that the line can be heard. A vector listener does it on
// the process thread: it reads the ring and writes the port buffer, nothing
// else.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "delayline_view.h"
#include "interp.h"
#include "jack.h"

namespace zebhost {
namespace {

struct Play {
    std::string name;
    int line_number = 0;           // of the script, for a port played twice
    DelaylineView* line = nullptr; // one counted reference while playing
    int32_t channel = 0;
    bool output = false;
    int32_t port_number = 0;
    int port = -1;
    int listener = -1;
};

std::vector<std::unique_ptr<Play>>& plays() {
    static auto* p = new std::vector<std::unique_ptr<Play>>;
    return *p;
}

void play_vector(void* ctx, int32_t n, int64_t) {
    const Play& p = *static_cast<const Play*>(ctx);
    int32_t room;
    float* out = jack::output_at(p.port, &room);
    if (!out)
        return;
    const DelaylineView& v = *p.line;
    const int32_t count = std::min(n, room);
    // a ring that is not sized, or a vector other than the chain's, is silence
    if (!v.buffer || v.size <= 0 || v.channels <= p.channel || v.vector_size != n ||
        v.write_pos < 0 || v.write_pos >= v.size) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    int32_t frame = p.output ? (v.write_pos + v.vector_size) % v.size : v.write_pos;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = v.buffer[static_cast<int64_t>(frame) * v.channels + p.channel];
        if (++frame == v.size)
            frame = 0;
    }
}

void release(Play& p) {
    embed::remove_vector_listener(p.listener); // it has returned: the line is read no more
    if (--p.line->header.refcount <= 0)
        hxs_object_destroy(p.line);
}

} // namespace

void command_play(Script& s, const std::vector<Word>& w) {
    const char* usage = "play delayline NAME [CHANNEL] [input|output] to PORT [in LABEL]";
    need(w.size() >= 5 && w[1].text == "delayline", usage);
    size_t end;
    embed::Patcher* from = scope_of(s, w, 5, &end);
    need(end >= 5 && end <= 7 && w[end - 2].text == "to", usage);
    auto p = std::make_unique<Play>();
    p->name = symbol_of(w[2], "a delay-line name");
    p->line_number = s.line();
    for (size_t i = 3; i < end - 2; ++i) {
        if (w[i].text == "input" || w[i].text == "output") {
            need(i == end - 3, usage);
            p->output = w[i].text == "output";
        } else {
            need(i == 3, usage);
            p->channel = index_of(w[i], "the channel");
        }
    }
    p->port_number = positive_of(w[end - 1], "the output port");
    if (!jack::active())
        throw Fault("play needs zebhost --jack: offline there is no port to play to");
    for (const auto& other : plays())
        if (other->port_number == p->port_number)
            throw Fault("out_" + std::to_string(p->port_number) +
                        " is played already, by delay line '" + other->name + "' (line " +
                        std::to_string(other->line_number) + "): give another port");
    p->line = const_cast<DelaylineView*>(find_line(p->name, from));
    DelaylineView v;
    embed::inspect([&] { std::memcpy(&v, p->line, sizeof v); });
    if (v.channels > 0 && p->channel >= v.channels)
        throw Fault("delay line '" + p->name + "' has " + std::to_string(v.channels) + " channel" +
                    (v.channels == 1 ? "" : "s") + ": channels are 0 to " +
                    std::to_string(v.channels - 1));
    p->port = jack::output_port(p->port_number);
    p->line->header.refcount += 1;
    // the output is read as the vector begins, after the clock tasks that add
    // frames where the writer writes next
    p->listener = embed::add_vector_listener(play_vector, p.get(),
                                             p->output ? embed::ListenerPhase::before_chain
                                                       : embed::ListenerPhase::after_chain);
    if (p->listener < 0) {
        release(*p);
        throw Fault("cannot play delay line '" + p->name + "': too many listeners at once");
    }
    plays().push_back(std::move(p));
}

void stop_plays() {
    for (auto& p : plays())
        release(*p);
    plays().clear();
}

} // namespace zebhost
