// One-time set-up of the embedding layer.
#include "internal.h"

namespace embed::detail {

// A static's guarded initialisation rather than std::call_once, whose every
// call goes through thread-local storage: this runs on every entry point.
void ensure_init() {
    static const bool done = [] {
        install_console_sink();
        install_class_loader();
        register_print_class();
        return true;
    }();
    (void)done;
}

} // namespace embed::detail
