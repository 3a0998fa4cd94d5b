// Linked into every test program of the Windows build: standard output and
// error as binary streams, so "\n" stays "\n" as on every other platform and
// what a program prints (its list of tests too) reads the same everywhere.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

[[maybe_unused]] const int zeb_binary_stdio = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return 0;
}();

} // namespace
