// libjack, opened when first needed (as lazy_library.h's libraries are), as a table of its
// functions: zebhost links no libjack, so that it starts and runs offline on
// a machine without JACK. The JACK tests' own client uses the same table.
#pragma once

#include <jack/jack.h>

#include <string>

namespace zebhost {

struct JackApi {
    decltype(&::jack_client_open) client_open;
    decltype(&::jack_client_close) client_close;
    decltype(&::jack_get_client_name) get_client_name;
    decltype(&::jack_activate) activate;
    decltype(&::jack_deactivate) deactivate;
    decltype(&::jack_set_process_callback) set_process_callback;
    decltype(&::jack_set_xrun_callback) set_xrun_callback;
    decltype(&::jack_set_freewheel_callback) set_freewheel_callback;
    decltype(&::jack_set_buffer_size_callback) set_buffer_size_callback;
    decltype(&::jack_on_info_shutdown) on_info_shutdown;
    decltype(&::jack_get_sample_rate) get_sample_rate;
    decltype(&::jack_get_buffer_size) get_buffer_size;
    decltype(&::jack_port_register) port_register;
    decltype(&::jack_port_get_buffer) port_get_buffer;
    decltype(&::jack_port_name) port_name;
    decltype(&::jack_port_by_name) port_by_name;
    decltype(&::jack_get_ports) get_ports;
    decltype(&::jack_connect) connect;
    decltype(&::jack_free) free;
    decltype(&::jack_set_freewheel) set_freewheel;
    decltype(&::jack_set_buffer_size) set_buffer_size;
    decltype(&::jack_last_frame_time) last_frame_time;
    decltype(&::jack_set_error_function) set_error_function;
    decltype(&::jack_set_info_function) set_info_function;
    // Optional (null where the library lacks it): whether a name is in use.
    decltype(&::jack_get_uuid_for_client_name) get_uuid_for_client_name;
};

// The table, or null with the reason (libjack cannot be opened, or lacks a
// function) in *error.
const JackApi* jack_api(std::string* error);

} // namespace zebhost
