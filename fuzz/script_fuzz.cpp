// Fuzzing the script language: any bytes as a script for zebhost's script
// layer, with the package's plug-ins on the path. No file is touched, runs,
// repeat blocks and matrices are kept small, and no object may misuse the
// host.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "embed/embed.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        zh::console_set_echo(false);
        return true;
    }();
    (void)quiet;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zebhost::Options options;
    options.files = false;
    options.reports = false;
    options.max_run_vectors = 256;
    options.max_matrix_elements = 1 << 14;
    options.max_repetitions = 256;
    const int faults = zh::host_fault_count();
    {
        zebhost::Host host(options);
        host.run_stream("fuzz", in);
        host.finish();
    }
    zh::dsp_none();
    zh::matrices_clear();
    zh::console_take();
    // A misuse of the host by an object is a bug, as a crash is.
    if (zh::host_fault_count() != faults)
        std::abort();
    return 0;
}
