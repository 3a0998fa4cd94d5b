// One-time set-up of the embedding layer.
#include "internal.h"

namespace zh::detail {

void ensure_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_console_sink();
        install_class_loader();
        register_print_class();
    });
}

} // namespace zh::detail
