// Fuzzing the script language: any bytes as a script for zebhost's script
// layer, with the package's plug-ins on the path. Runs, repeat blocks and
// matrices are kept small, and no object may misuse the host. Scripts write
// and read files (matrices, delay lines, recordings, sound files), all of
// them in a folder of the fuzzer's own: made fresh at start, emptied after
// every input and removed at exit; a name that would leave it is a fault of
// the script. Each file is capped in size (RLIMIT_FSIZE, its signal
// ignored), so that a write that fails is fuzzed too.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "embed/embed.h"
#include "script.h"

namespace {

namespace fs = std::filesystem;

constexpr rlim_t max_file_bytes = rlim_t(8) << 20;

std::string folder;

void remove_folder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void empty_folder() {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        fs::remove_all(entry.path(), ec);
}

bool set_up() {
    embed::console_set_echo(false);
    std::string pattern = (fs::temp_directory_path() / "zeb_script_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    std::atexit(remove_folder);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > max_file_bytes)) {
        limit.rlim_cur = max_file_bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zebhost::Options options;
    options.file_folder = folder;
    options.reports = false;
    options.max_run_vectors = 256;
    options.max_matrix_elements = 1 << 14;
    options.max_repetitions = 256;
    const int faults = embed::host_fault_count();
    {
        zebhost::Host host(options);
        host.run_stream("fuzz", in);
        host.finish();
    }
    embed::dsp_none();
    embed::matrices_clear();
    embed::console_take();
    empty_folder();
    // A misuse of the host by an object is a bug, as a crash is.
    if (embed::host_fault_count() != faults)
        std::abort();
    return 0;
}
