// libsndfile, opened when zebhost first reads a sound file or writes one
// other than a float WAV (see lazy_library.h; those it writes itself). Without it, sf_open fails
// and sf_strerror says why.
#include <sndfile.h>

#include "lazy_library.h"

#ifndef ZEB_SNDFILE_SONAME
#error "the build gives libsndfile's file name"
#endif

namespace {

// Gives the program its own definitions of the libsndfile functions, each passing its arguments to
// the real one. All of them reach the library through this accessor, whose one LazyLibrary they
// share; the first forward called triggers the load, and each forward then keeps the address it
// found. When no address is found, the forward returns its own fallback, and those that return
// message text get it from unavailable().
const zebhost::LazyLibrary& sndfile() {
    // The static keeps a failed result as well as a good one: after one failed dlopen, later calls
    // see the same null handle and error, with no second attempt in this run.
    static const zebhost::LazyLibrary library = zebhost::open_lazy_library(ZEB_SNDFILE_SONAME);
    return library;
}

const char* unavailable() {
    // Built on the first call that needs it, from the stored load error. It is static because
    // callers get a bare pointer into it, which a local string would leave dangling on return.
    static const std::string text = "the sound-file library cannot be loaded: " + sndfile().error;
    return text.c_str();
}

} // namespace

ZEBHOST_LAZY(sndfile(), SNDFILE*, sf_open, (const char* path, int mode, SF_INFO* info),
             (path, mode, info), nullptr)
ZEBHOST_LAZY(sndfile(), SNDFILE*, sf_open_fd, (int fd, int mode, SF_INFO* info, int close_desc),
             (fd, mode, info, close_desc), nullptr)
ZEBHOST_LAZY(sndfile(), SNDFILE*, sf_open_virtual,
             (SF_VIRTUAL_IO * io, int mode, SF_INFO* info, void* user), (io, mode, info, user),
             nullptr)
ZEBHOST_LAZY(sndfile(), int, sf_error, (SNDFILE * f), (f), SF_ERR_UNRECOGNISED_FORMAT)
ZEBHOST_LAZY(sndfile(), const char*, sf_strerror, (SNDFILE * f), (f), unavailable())
ZEBHOST_LAZY(sndfile(), const char*, sf_error_number, (int errnum), (errnum), unavailable())
ZEBHOST_LAZY(sndfile(), int, sf_command, (SNDFILE * f, int command, void* data, int size),
             (f, command, data, size), 0)
ZEBHOST_LAZY(sndfile(), int, sf_format_check, (const SF_INFO* info), (info), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_seek, (SNDFILE * f, sf_count_t frames, int whence),
             (f, frames, whence), -1)
ZEBHOST_LAZY(sndfile(), int, sf_set_string, (SNDFILE * f, int type, const char* text),
             (f, type, text), SF_ERR_UNRECOGNISED_FORMAT)
ZEBHOST_LAZY(sndfile(), const char*, sf_get_string, (SNDFILE * f, int type), (f, type), nullptr)
ZEBHOST_LAZY(sndfile(), const char*, sf_version_string, (void), (), unavailable())
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_readf_short, (SNDFILE * f, short* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_writef_short, (SNDFILE * f, const short* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_readf_int, (SNDFILE * f, int* p, sf_count_t n), (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_writef_int, (SNDFILE * f, const int* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_readf_float, (SNDFILE * f, float* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_writef_float, (SNDFILE * f, const float* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_readf_double, (SNDFILE * f, double* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_writef_double, (SNDFILE * f, const double* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_read_short, (SNDFILE * f, short* p, sf_count_t n), (f, p, n),
             0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_write_short, (SNDFILE * f, const short* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_read_int, (SNDFILE * f, int* p, sf_count_t n), (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_write_int, (SNDFILE * f, const int* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_read_float, (SNDFILE * f, float* p, sf_count_t n), (f, p, n),
             0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_write_float, (SNDFILE * f, const float* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_read_double, (SNDFILE * f, double* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), sf_count_t, sf_write_double, (SNDFILE * f, const double* p, sf_count_t n),
             (f, p, n), 0)
ZEBHOST_LAZY(sndfile(), int, sf_close, (SNDFILE * f), (f), SF_ERR_UNRECOGNISED_FORMAT)
ZEBHOST_LAZY_VOID(sndfile(), sf_write_sync, (SNDFILE * f), (f))
