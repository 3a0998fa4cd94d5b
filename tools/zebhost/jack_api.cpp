#include "jack_api.h"

#include <dlfcn.h>

#ifndef ZEB_JACK_SONAME
#define ZEB_JACK_SONAME "libjack.so.0"
#endif

namespace zebhost {
namespace {

struct Loaded {
    JackApi api{};
    std::string error; // empty when every function was found
};

template <typename F> void find(void* library, const char* name, F* fn, std::string* missing) {
    *fn = reinterpret_cast<F>(dlsym(library, name));
    if (!*fn && missing->empty())
        *missing = name;
}

Loaded load() {
    Loaded loaded;
    // Local, as the other libraries opened when first needed (lazy_library.h).
    void* library = dlopen(ZEB_JACK_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.error = std::string("the JACK library cannot be loaded: ") +
                       (why ? why : ZEB_JACK_SONAME " cannot be opened") +
                       " (install libjack-jackd2-0, or run zebhost under PipeWire with pw-jack)";
        return loaded;
    }
    JackApi& a = loaded.api;
    std::string missing;
    find(library, "jack_client_open", &a.client_open, &missing);
    find(library, "jack_client_close", &a.client_close, &missing);
    find(library, "jack_get_client_name", &a.get_client_name, &missing);
    find(library, "jack_activate", &a.activate, &missing);
    find(library, "jack_deactivate", &a.deactivate, &missing);
    find(library, "jack_set_process_callback", &a.set_process_callback, &missing);
    find(library, "jack_set_xrun_callback", &a.set_xrun_callback, &missing);
    find(library, "jack_set_freewheel_callback", &a.set_freewheel_callback, &missing);
    find(library, "jack_set_buffer_size_callback", &a.set_buffer_size_callback, &missing);
    find(library, "jack_on_info_shutdown", &a.on_info_shutdown, &missing);
    find(library, "jack_get_sample_rate", &a.get_sample_rate, &missing);
    find(library, "jack_get_buffer_size", &a.get_buffer_size, &missing);
    find(library, "jack_port_register", &a.port_register, &missing);
    find(library, "jack_port_get_buffer", &a.port_get_buffer, &missing);
    find(library, "jack_port_name", &a.port_name, &missing);
    find(library, "jack_port_by_name", &a.port_by_name, &missing);
    find(library, "jack_get_ports", &a.get_ports, &missing);
    find(library, "jack_connect", &a.connect, &missing);
    find(library, "jack_free", &a.free, &missing);
    find(library, "jack_set_freewheel", &a.set_freewheel, &missing);
    find(library, "jack_set_buffer_size", &a.set_buffer_size, &missing);
    find(library, "jack_last_frame_time", &a.last_frame_time, &missing);
    find(library, "jack_set_error_function", &a.set_error_function, &missing);
    find(library, "jack_set_info_function", &a.set_info_function, &missing);
    std::string optional;
    find(library, "jack_get_uuid_for_client_name", &a.get_uuid_for_client_name, &optional);
    if (!missing.empty())
        loaded.error = std::string("the JACK library ") + ZEB_JACK_SONAME + " has no " + missing;
    return loaded;
}

} // namespace

const JackApi* jack_api(std::string* error) {
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

} // namespace zebhost
