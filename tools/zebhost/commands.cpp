// The commands that build and run a patch: objects, patchers, connections,
// messages, signal processing and runs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include "files.h"
#include "interp.h"
#include "jack.h"

namespace zebhost {
namespace {

// Deeper nesting would only exhaust the stack when the patchers are freed.
constexpr size_t max_patcher_depth = 64;

} // namespace

void command_object(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 3, "object LABEL CLASS ARG...");
    std::string name = s.new_label(w[1]);
    std::string class_name = symbol_of(w[2], "a class name");
    std::vector<t_atom> args;
    for (size_t i = 3; i < w.size(); ++i)
        args.push_back(w[i].atom());
    if (class_name == "print" && args.empty())
        args.push_back(embed::atom_symbol(name));
    std::string error;
    s.creating = name;
    embed::Box* b = embed::box_new(s.current(), class_name, args, &error);
    if (b) {
        Label made{b, nullptr, s.current_label(), false, s.line(), embed::box_object(b)};
        made.class_name = class_name;
        made.args.assign(w.begin() + 3, w.end());
        s.labels[name] = std::move(made);
        ++s.labels_changes;
        note_box_made(s, class_name);
    }
    s.drain_console();
    s.creating.clear();
    if (!b)
        throw Fault("cannot make object '" + name + "': " + error + class_hint(class_name));
}

namespace {

// The example objects' plug-ins, by class name.
std::vector<std::string> example_classes() {
    std::vector<std::string> names;
#ifdef ZEB_EXAMPLE_PLUGIN_DIR
    const std::string suffix = embed::plugin_suffix();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(ZEB_EXAMPLE_PLUGIN_DIR, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
#endif
    return names;
}

} // namespace

std::string class_hint(const std::string& class_name) {
    const std::vector<std::string> known = embed::available_classes();
    if (std::find(known.begin(), known.end(), class_name) != known.end())
        return std::string(); // on the path, but it failed otherwise
    std::string near = closest(class_name, known);
    if (!near.empty())
        return " (did you mean '" + near + "'?)";
#ifdef ZEB_EXAMPLE_PLUGIN_DIR
    const std::vector<std::string> examples = example_classes();
    const std::string where = std::string("an example object, built into ") +
                              ZEB_EXAMPLE_PLUGIN_DIR + ": add --path " + ZEB_EXAMPLE_PLUGIN_DIR;
    if (std::find(examples.begin(), examples.end(), class_name) != examples.end())
        return " (" + class_name + " is " + where + ")";
    near = closest(class_name, examples);
    if (!near.empty())
        return " (did you mean '" + near + "'? it is " + where + ")";
#endif
    return std::string();
}

void command_patcher(Script& s, const std::vector<Word>& w) {
    need(w.size() == 2, "patcher LABEL");
    std::string name = s.new_label(w[1]);
    if (s.stack.size() >= max_patcher_depth)
        throw Fault("patchers nested deeper than " + std::to_string(max_patcher_depth));
    embed::Patcher* p = embed::patcher_new(s.current());
    s.labels[name] = Label{nullptr, p, s.current_label(), false, s.line(), nullptr, {}};
    ++s.labels_changes;
    s.stack.push_back(OpenPatcher{name, p, s.line()});
}

// Only the stack entry goes: the patcher and its label live on and can still be named, for
// instance by "free".
void command_end(Script& s, const std::vector<Word>& w) {
    need(w.size() == 1, "end");
    if (s.stack.empty())
        throw Fault("'end' without 'patcher' or 'repeat'");
    s.stack.pop_back();
}

void command_repeat(Script& s, const std::vector<Word>& w) {
    s.repeat(w);
}

void command_connect(Script& s, const std::vector<Word>& w) {
    need(w.size() == 5, "connect A OUTLET B INLET");
    embed::Box* from = s.box(w[1]);
    int32_t outlet = index_of(w[2], "the outlet");
    embed::Box* to = s.box(w[3]);
    int32_t inlet = index_of(w[4], "the inlet");
    std::string error;
    if (!embed::connect(from, outlet, to, inlet, &error))
        throw Fault("cannot connect '" + w[1].text + "' to '" + w[3].text + "': " + error);
}

void command_free(Script& s, const std::vector<Word>& w) {
    need(w.size() == 2, "free LABEL");
    Label& l = s.label(w[1]);
    ++s.labels_changes;
    // Lines the free routines post name their boxes before the labels go.
    if (l.box) {
        embed::box_free(l.box);
        s.drain_console();
        l.freed = true;
        return;
    }
    for (const OpenPatcher& open : s.stack)
        if (open.label == w[1].text)
            throw Fault("cannot free patcher '" + w[1].text + "' before its 'end'");
    embed::patcher_free(l.patcher);
    s.drain_console();
    l.freed = true;
    for (auto& [name, other] : s.labels)
        if (s.inside(name, w[1].text))
            other.freed = true;
}

namespace {

// A message checked and made once: its box, inlet, selector and atoms.
struct SendPlan {
    // Points into the script's label table. The box is read through it at each delivery, and its
    // freed flag tells prepare_send when the plan is stale.
    Label* label;
    int32_t inlet;
    t_symbol* selector;
    std::vector<t_atom> atoms;
    // Must keep the same length as atoms, since deliver copies into it without resizing.
    std::vector<t_atom> scratch; // what the receiver gets (and may change)
    std::string error;           // kept, so that a delivery makes no string
};

SendPlan plan_send(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 3, "send LABEL INLET [SELECTOR] ATOM...");
    Label& l = s.label(w[1]);
    s.box(w[1]);
    int32_t inlet = index_of(w[2], "the inlet");
    size_t first = 3;
    std::string selector;
    if (w.size() > 3 && w[3].kind == Word::Symbol) {
        selector = w[3].text;
        first = 4;
    }
    std::vector<Word> rest(w.begin() + static_cast<std::ptrdiff_t>(first), w.end());
    if (selector.empty()) {
        if (rest.empty())
            throw Fault("nothing to send");
        if (rest.size() == 1 && rest[0].is_number())
            selector = rest[0].kind == Word::Int ? "int" : "float";
        else if (rest.size() == 1 && rest[0].kind == Word::Object)
            selector = "obj";
        else
            selector = "list";
    }
    std::vector<t_atom> atoms;
    if (selector == "int" || selector == "float") {
        if (rest.size() != 1 || !rest[0].is_number())
            throw Fault(selector + " needs exactly one number");
        double v = rest[0].value;
        if (selector == "float") {
            atoms.push_back(embed::atom_float(static_cast<float>(v)));
        } else {
            double whole = std::trunc(v);
            if (whole < INT32_MIN || whole > INT32_MAX)
                throw Fault("int value out of range");
            atoms.push_back(embed::atom_int(static_cast<int32_t>(whole)));
        }
    } else {
        for (const Word& a : rest)
            atoms.push_back(a.atom());
    }
    if (atoms.size() > 32767)
        throw Fault("cannot send to '" + w[1].text + "': too many atoms");
    t_symbol* sel = gensym(selector == "obj" ? kmr_str_obj : selector.c_str());
    std::vector<t_atom> scratch = atoms;
    return SendPlan{&l, inlet, sel, std::move(atoms), std::move(scratch), {}};
}

// Kept out of line so that the string building stays out of deliver's usual path.
[[noreturn, gnu::noinline]] void cannot_send(const SendPlan& plan, const std::vector<Word>& w) {
    throw Fault("cannot send to '" + w[1].text + "': " + plan.error);
}

struct Delivery {
    SendPlan* plan;
    bool delivered;
};

void deliver_now(void* ctx) {
    auto* d = static_cast<Delivery*>(ctx);
    SendPlan& plan = *d->plan;
    if (plan.atoms.size() == 1) // the common case, without a call
        plan.scratch[0] = plan.atoms[0];
    else
        std::copy(plan.atoms.begin(), plan.atoms.end(), plan.scratch.begin());
    d->delivered = embed::send_atoms(plan.label->box, plan.inlet, plan.selector,
                                     static_cast<short>(plan.scratch.size()), plan.scratch.data(),
                                     &plan.error);
}

// Every message of the script goes to its box here, from the thread that runs
// the clock tasks (in real time the scheduler thread; this thread waits), so
// that a box fed by clock tasks and by the script gets both from one thread.
void deliver(SendPlan& plan, const std::vector<Word>& w) {
    Delivery d{&plan, false};
    embed::on_scheduler_thread(deliver_now, &d);
    if (!d.delivered)
        cannot_send(plan, w);
}

} // namespace

void command_send(Script& s, const std::vector<Word>& w) {
    SendPlan plan = plan_send(s, w);
    deliver(plan, w);
}

// In a repeated block the message is made at its first delivery and kept
// while its box lives (labels are never reused; matrices keep their object).
Prepared prepare_send(const std::vector<Word>& w) {
    // The words and the plan are kept in the closure, hence mutable. Once the box is freed the
    // plan is made again from the words, so the label is looked up afresh and the old box is not
    // used.
    return [w, plan = std::optional<SendPlan>()](Script& s) mutable {
        if (!plan || plan->label->freed)
            plan = plan_send(s, w);
        deliver(*plan, w);
    };
}

namespace {

// The option meant, by spelling or by its start (vsize, srate, iosize),
// and the options there are.
std::string dsp_option_hint(const std::string& key) {
    const std::vector<std::string> options = {"sr", "vs", "io", "sync", "override"};
    std::string near = closest(key, options);
    for (const std::string& o : options)
        if (near.empty() && key.size() > o.size() && key.compare(0, o.size(), o) == 0)
            near = o;
    return (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
           ": the options are sr HZ, vs N, io N, sync 0/1 and override IO VS SR";
}

} // namespace

void command_dsp(Script& s, const std::vector<Word>& w) {
    const char* usage = "dsp on [sr HZ] [vs N] [io N] [sync 0/1] [override IO VS SR] | dsp off | "
                        "dsp none";
    need(w.size() >= 2, usage);
    const std::string& mode = w[1].text;
    if (mode == "off" || mode == "none") {
        need(w.size() == 2, usage);
        if (mode == "off") {
            embed::dsp_off();
        } else {
            embed::dsp_none();
            note_dsp_bound(false);
        }
        s.dsp_changed();
        return;
    }
    need(mode == "on", usage);
    embed::DspSettings settings;
    bool rate_given = false, io_given = false;
    for (size_t i = 2; i < w.size();) {
        const std::string& key = w[i].text;
        size_t values = key == "override" ? 3 : 1;
        need(i + values < w.size(), usage);
        const Word& v = w[i + 1];
        rate_given = rate_given || key == "sr";
        io_given = io_given || key == "io";
        if (key == "sr")
            settings.sample_rate = positive_of(v, "the sample rate");
        else if (key == "vs")
            settings.vector_size = vector_size_of(v, "the vector size");
        else if (key == "io")
            settings.io_vector_size = vector_size_of(v, "the I/O vector size");
        else if (key == "sync") {
            if (!is_whole(v) || (v.value != 0 && v.value != 1))
                throw Fault("sync must be 0 or 1, not '" + v.text + "'");
            settings.synchronous = static_cast<int32_t>(v.value);
        } else if (key == "override") {
            settings.has_override = true;
            settings.override_io_vector_size =
                vector_size_of(w[i + 1], "the override I/O vector size");
            settings.override_vector_size = vector_size_of(w[i + 2], "the override vector size");
            settings.override_sample_rate = number_of(w[i + 3], "the override sample rate");
            // Signals carry the rate as a float: it is checked as one.
            const float carried = static_cast<float>(settings.override_sample_rate);
            if (!(settings.override_sample_rate > 0))
                throw Fault("the override sample rate must be above 0");
            if (!std::isnormal(carried))
                throw Fault("the override sample rate " + w[i + 3].text + " becomes " +
                            float_text(carried) +
                            " as the 32-bit float that signals carry; it must be at least " +
                            float_text(std::numeric_limits<float>::min()));
        } else
            throw Fault("unknown dsp option '" + key + "'" + dsp_option_hint(key));
        i += values + 1;
    }
    if (jack::active())
        jack::adjust_dsp(settings, rate_given, io_given);
    embed::dsp_on(settings);
    if (jack::active())
        jack::check_dsp();
    note_dsp_bound(true);
    check_generator_clock(s);
    lines_restarted(s);
    dsp_started(s);
    s.dsp_changed();
}

namespace {

// A run while signal processing is off only moves the clock: said once per
// process, for the script that forgot its "dsp on".
bool told_processing_off = false;

void run_capped(Script& s, int64_t vectors) {
    if (s.options().max_run_vectors > 0 && vectors > s.options().max_run_vectors)
        throw Fault("a run of at most " + std::to_string(s.options().max_run_vectors) +
                    " vectors here");
    if (vectors > 0 && !embed::dsp_running() && !told_processing_off) {
        told_processing_off = true;
        embed::console_post(
            "run: signal processing is off; only the clock moves (dsp on starts it)");
    }
    s.run_audio(vectors);
    if (jack::active())
        jack::check_server();
}

} // namespace

void command_run(Script& s, const std::vector<Word>& w) {
    need(w.size() == 3, "run N vectors | run T ms | run T s | run N samples");
    const std::string& unit = w[2].text;
    int64_t vectors = 0;
    if (unit == "vectors") {
        vectors = index_of(w[1], "the vector count");
    } else if (unit == "samples") {
        int64_t n = index_of(w[1], "the sample count");
        int64_t vs = std::max(embed::vector_size(), 1);
        vectors = (n + vs - 1) / vs;
    } else if (unit == "ms") {
        vectors = embed::vectors_covering_ms(non_negative_of(w[1], "the duration"));
    } else if (unit == "s") {
        vectors = embed::vectors_covering_ms(non_negative_of(w[1], "the duration") * 1000.0);
    } else {
        const std::string near = closest(unit, {"vectors", "samples", "ms", "s"});
        throw Fault("unknown unit '" + unit + "' (" +
                    (near.empty() ? std::string("vectors, samples, ms or s")
                                  : "did you mean '" + near + "'?") +
                    ")");
    }
    run_capped(s, vectors);
}

// "run N vectors" needs no reading at each repetition; other units depend on
// the vector size and rate at the time.
Prepared prepare_run(const std::vector<Word>& w) {
    // A count that fails these tests goes to command_run instead, which raises the fault when the
    // run is reached.
    if (w.size() == 3 && w[2].text == "vectors" && is_whole(w[1]) && w[1].value >= 0)
        return [vectors = static_cast<int64_t>(w[1].value)](Script& s) { run_capped(s, vectors); };
    return [w](Script& s) { command_run(s, w); };
}

} // namespace zebhost
