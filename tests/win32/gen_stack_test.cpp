// The AVX2 kernel of zeb.gen= entered with the stack at every 4-byte
// alignment, in a thread of its own: 32-bit Windows keeps stacks 4-byte
// aligned only, while the kernel spills 32-byte registers. The plain kernel
// gives the expected frames, bit for bit. The test says which kernel ran:
// under wine the processor's AVX2 may or may not show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "plugins/gen/accumulate.h"
#include "sim/sim.h"

// Calls fn(arg) with the stack pointer at `top`: the argument and the return
// address go just below it.
extern "C" void zeb_call_on_stack(void (*fn)(void*), void* arg, void* top);
asm(".text\n"
    ".globl _zeb_call_on_stack\n"
    "_zeb_call_on_stack:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 16(%ebp), %esp\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

namespace {

constexpr int32_t kBits = 12;

struct Job {
    fmat* matrix;
    const float* table;
    double freq, amp, phase;
};

void run_avx2(void* p) {
    const Job* j = static_cast<const Job*>(p);
    zeb_gen_accumulate_avx2(j->matrix, j->table, kBits, j->freq, j->amp, j->phase);
}

struct Frame {
    std::vector<float> values;
    fmat matrix{};
    Frame(int32_t rows, int32_t cols) : values(static_cast<size_t>(rows) * cols) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 7) * 0.125f;
        matrix.values = values.data();
        matrix.m = rows;
        matrix.n = cols;
        matrix.capacity = rows * cols;
    }
};

} // namespace

TEST(GenStack, Avx2KernelRunsOnStacksOfEveryFourByteAlignment) {
    const bool avx2 = zeb_gen_accumulate_has_avx2() != 0;
    std::printf("kernel exercised: %s\n",
                avx2 ? "AVX2" : "plain (no AVX2 on this processor or under this wine)");
    RecordProperty("kernel", avx2 ? "avx2" : "plain");

    sim_dsp_values state{44100, 512, 64, 0};
    sim_dsp_bind(&state, nullptr);
    const float* table = hxs_fftab_get_sine(4096);
    zeb_gen_accumulate_prepare(table, kBits);

    // every shape the kernel tells apart: one column, two to eight, more
    for (int32_t cols : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
        for (int32_t offset = 0; offset < 32; offset += 4) {
            const int32_t rows = 37;
            Frame expected(rows, cols), got(rows, cols);
            Job job{&got.matrix, table, 440.0, 0.5, 0.25};
            zeb_gen_accumulate_plain(&expected.matrix, table, kBits, job.freq, job.amp, job.phase);
            std::thread worker([&job, offset] {
                alignas(32) char stack[64 * 1024];
                zeb_call_on_stack(run_avx2, &job, stack + sizeof stack - offset);
            });
            worker.join();
            EXPECT_EQ(std::memcmp(got.values.data(), expected.values.data(),
                                  got.values.size() * sizeof(float)),
                      0)
                << cols << " columns, stack at 32n - " << offset;
        }
    }
    sim_dsp_unbind();
}
