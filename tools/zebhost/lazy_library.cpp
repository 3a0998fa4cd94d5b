#include "lazy_library.h"

#include <dlfcn.h>

namespace zebhost {

LazyLibrary open_lazy_library(const char* soname) {
    LazyLibrary library;
    // Local: its symbols stay its own, zebhost's forwards keep their names.
    library.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
        const char* why = dlerror();
        library.error = why ? why : std::string(soname) + " cannot be opened";
    }
    return library;
}

void* lazy_symbol(const LazyLibrary& library, const char* name) {
    return library.handle ? dlsym(library.handle, name) : nullptr;
}

} // namespace zebhost
