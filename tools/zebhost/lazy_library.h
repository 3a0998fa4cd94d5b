// Libraries that zebhost opens when first needed rather than at start-up:
// most scripts draw no picture and read no sound file, and loading cairo and
// libsndfile with their dependencies is a good part of a short run's time.
// A lazy_*.cpp file defines each function zebhost calls, with the library's
// own declaration, as a forward to the library's function, found on first
// call; a function missing from the list is a link error, so adding a call
// means adding a line there. Native builds only (the Windows one links its
// libsndfile statically and has no cairo).
#pragma once

#include <string>

namespace zebhost {

struct LazyLibrary {
    void* handle = nullptr; // null when it cannot be opened
    std::string error;      // then why
};

// Opens the library by its name once (thread-safe), and keeps it open.
LazyLibrary open_lazy_library(const char* soname);
// The library's function of that name, or null.
void* lazy_symbol(const LazyLibrary& library, const char* name);

} // namespace zebhost

// Defines `name` as a forward to the library's own, or `fallback` when the
// library or the function cannot be had. `library` is an expression giving
// a LazyLibrary&.
#define ZEBHOST_LAZY(library, ret, name, params, args, fallback)                                   \
    extern "C" ret name params {                                                                   \
        static auto* const real =                                                                  \
            reinterpret_cast<decltype(&::name)>(zebhost::lazy_symbol(library, #name));             \
        if (!real)                                                                                 \
            return fallback;                                                                       \
        return real args;                                                                          \
    }

#define ZEBHOST_LAZY_VOID(library, name, params, args)                                             \
    extern "C" void name params {                                                                  \
        static auto* const real =                                                                  \
            reinterpret_cast<decltype(&::name)>(zebhost::lazy_symbol(library, #name));             \
        if (real)                                                                                  \
            real args;                                                                             \
    }
