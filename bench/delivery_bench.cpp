// One message delivery as a script's repeated block makes it, beside a bare
// indirect call: zebhost's prepared send of a matrix, the host's dispatch to
// the object's handler, which asks for its inlet and the atom's class and
// sends the matrix on out of its outlet, as zeb.gen= does around its kernel
// (target: at most 40 ns). Also the same through one connection into a
// second such box, and through zeb.gen= itself with an empty frame (its
// phase arithmetic, no samples). After the runs the medians are printed
// beside the floor.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "interp.h"
#include "sim/sim.h"

namespace {

// ---- the floor: the handler called through a pointer ------------------------

t_object* seen_object;
t_atom seen_atom;

__attribute__((noinline)) void bare_handler(t_object* x, t_symbol*, short, t_atom* at) {
    seen_object = x;
    seen_atom = *at;
}

void (*volatile bare_pointer)(t_object*, t_symbol*, short, t_atom*) = bare_handler;

void BM_indirect_call(benchmark::State& state) {
    t_atom a = embed::atom_object(&seen_atom);
    t_symbol* s = gensym(kmr_str_obj);
    for (auto _ : state) {
        bare_pointer(nullptr, s, 1, &a);
        benchmark::ClobberMemory();
    }
}

// ---- a box that passes an object on, as the generator's handler does --------

void pass_object(t_object* x, t_symbol*, short ac, t_atom* at) {
    if (ac == 1 && proxy_getinlet(x) == 0 && kmrrte_atom_get_class(at))
        kmrext_outlet_object(x, 0, at[0].a_w.w_obj);
}

void* pass_new(t_symbol* s, short, t_atom*) {
    t_object* x = sim_object_new(sim_class_find(s));
    sim_object_set_inlets(x, 1);
    sim_object_set_outlets(x, 1);
    return x;
}

void register_pass_class() {
    static const bool made = [] {
        sim_class_new_named(gensym("bench.pass"), reinterpret_cast<t_method>(pass_new), nullptr,
                            sizeof(t_object));
        addmess(reinterpret_cast<t_method>(pass_object), kmr_str_obj, ARG_VARARGS, 0);
        return true;
    }();
    (void)made;
}

embed::Box* make(const std::string& class_name, const std::vector<t_atom>& args) {
    std::string error;
    embed::Box* b = embed::box_new(embed::root(), class_name, args, &error);
    if (!b)
        std::fprintf(stderr, "%s: %s\n", class_name.c_str(), error.c_str());
    return b;
}

// The script's line "send b 0 <frame>" in a repeated block, run as the block
// runs it, into a box of the class; `hops` boxes in a row.
void run_send(benchmark::State& state, const char* class_name, const std::vector<t_atom>& args,
              int hops, int32_t rows) {
    embed::console_set_echo(false);
    register_pass_class();
    std::vector<embed::Box*> boxes;
    for (int i = 0; i < hops; ++i) {
        boxes.push_back(make(class_name, args));
        if (!boxes.back()) {
            state.SkipWithError("no box");
            return;
        }
        if (i > 0)
            embed::connect(boxes[i - 1], 0, boxes[i], 0, nullptr);
    }
    embed::matrix_make("bench_frame", rows, 1);
    zebhost::Script script("bench", embed::root(), zebhost::Options{});
    zebhost::Label& label = script.labels["b"];
    label.box = boxes.front();
    label.object = embed::box_object(boxes.front());
    zebhost::Step step;
    step.line = 1;
    step.words = zebhost::split_words("send b 0 <bench_frame>");
    step.command = &zebhost::command_of(step.words);
    step.prepared = step.command->prepare(step.words);
    for (auto _ : state)
        script.run_step(step);
    if (!embed::console_take().empty())
        state.SkipWithError("the delivery posted to the console");
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        embed::box_free(*it);
}

void BM_send(benchmark::State& state) {
    run_send(state, "bench.pass", {}, static_cast<int>(state.range(0)), 64);
}

void BM_send_gen(benchmark::State& state) {
    run_send(state, "zeb.gen=", {embed::atom_symbol("cosine"), embed::atom_int(440)}, 1, 0);
}

BENCHMARK(BM_indirect_call);
BENCHMARK(BM_send)->ArgName("hops")->Arg(1)->Arg(2);
BENCHMARK(BM_send_gen)->Name("BM_send_gen_empty_frame");

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;
    const double floor = reporter.time_of("BM_indirect_call");
    struct Row {
        const char* what;
        const char* name;
        double target; // ns, 0: none
    } rows[] = {
        {"send, handler, outlet", "BM_send/hops:1", 40.0},
        {"the same, one more box", "BM_send/hops:2", 0.0},
        {"zeb.gen=, empty frame", "BM_send_gen_empty_frame", 0.0},
    };
    std::printf("\n%-24s %10s %10s %7s %10s\n", "delivery", "ns", "floor ns", "ratio", "target ns");
    bool met = true;
    for (const Row& r : rows) {
        const double t = reporter.time_of(r.name);
        if (t <= 0.0 || floor <= 0.0)
            continue; // filtered out
        char target[16] = "-";
        if (r.target > 0.0) {
            std::snprintf(target, sizeof target, "%.0f", r.target);
            met = met && t <= r.target;
        }
        std::printf("%-24s %10.1f %10.1f %7.1f %10s%s\n", r.what, t, floor, t / floor, target,
                    r.target > 0.0 && t > r.target ? "  above target" : "");
    }
    std::printf("%s\n", met ? "within target" : "above target");
    benchmark::Shutdown();
    return 0;
}
