// zebhost as a JACK client: the process callback hands each period to the
// embedding layer, which runs its vectors; the sources of `signal ... jack`
// and the plays of `play` read and write the port buffers of that period at
// the offset of the vector being run. Nothing on the process thread
// allocates, locks (beyond what a vector of the chain takes) or does I/O.
#include "jack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "jack_api.h"
#include "words.h"

namespace zebhost::jack {
namespace {

constexpr int max_ports = 64;

struct Driver {
    const JackApi* api = nullptr;
    jack_client_t* client = nullptr;
    Settings settings;
    std::string name; // the client's, as the server has it
    int32_t rate = 0;
    int32_t period = 0; // the server's, as the main thread last saw it
    std::atomic<int32_t> server_period{0};
    std::atomic<bool> period_broken{false};     // the vectors no longer divide it
    bool running = false;                       // activated and not stopped (main thread)
    std::vector<std::string> capture, playback; // the server's physical ports
    bool told_unconnected = false;

    // Registered on the main thread, read on the process thread.
    std::atomic<jack_port_t*> inputs[max_ports] = {};
    std::atomic<jack_port_t*> outputs[max_ports] = {};

    // The process thread's: the period's buffers and the vector's offset.
    float* in_buffers[max_ports] = {};
    float* out_buffers[max_ports] = {};
    int32_t frames = 0;
    int32_t offset = 0;

    std::atomic<bool> freewheel{false};
    std::atomic<int64_t> xruns{0};
    std::atomic<int64_t> late{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> in_process{false}; // a period is being run
    char gone_reason[256] = {};
};

Driver& driver() {
    static Driver* const d = new Driver; // the process thread may outlive statics
    return *d;
}

void before_vector(void* ctx, int32_t offset) {
    static_cast<Driver*>(ctx)->offset = offset;
}

int process(jack_nframes_t nframes, void* ctx) {
    Driver& d = *static_cast<Driver*>(ctx);
    d.in_process.store(true);
    if (d.gone.load()) { // stop() no longer waits for the server to end the period
        d.in_process.store(false);
        return 0;
    }
    for (int i = 0; i < max_ports; ++i) {
        jack_port_t* in = d.inputs[i].load(std::memory_order_acquire);
        d.in_buffers[i] = in ? static_cast<float*>(d.api->port_get_buffer(in, nframes)) : nullptr;
        jack_port_t* out = d.outputs[i].load(std::memory_order_acquire);
        d.out_buffers[i] =
            out ? static_cast<float*>(d.api->port_get_buffer(out, nframes)) : nullptr;
        if (d.out_buffers[i])
            std::memset(d.out_buffers[i], 0, sizeof(float) * nframes);
    }
    d.frames = static_cast<int32_t>(nframes);
    d.offset = 0;
    const int32_t late = embed::drive_period(d.frames, d.freewheel.load(std::memory_order_relaxed),
                                             before_vector, &d);
    if (late)
        d.late.fetch_add(late, std::memory_order_relaxed);
    d.in_process.store(false);
    return 0;
}

int on_xrun(void* ctx) {
    static_cast<Driver*>(ctx)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void on_freewheel(int starting, void* ctx) {
    static_cast<Driver*>(ctx)->freewheel.store(starting != 0, std::memory_order_relaxed);
}

// A period that the chain's vectors do not divide ends the runs: its rest
// would be silence.
int on_buffer_size(jack_nframes_t frames, void* ctx) {
    Driver& d = *static_cast<Driver*>(ctx);
    const auto period = static_cast<int32_t>(frames);
    d.server_period.store(period);
    const int32_t n = embed::vector_size();
    if (embed::dsp_running() && (n > period || period % n != 0)) {
        d.period_broken.store(true);
        embed::drive_end();
    }
    return 0;
}

void on_shutdown(jack_status_t, const char* reason, void* ctx) {
    Driver& d = *static_cast<Driver*>(ctx);
    std::snprintf(d.gone_reason, sizeof d.gone_reason, "%s",
                  reason && *reason ? reason : "no reason given");
    d.gone.store(true, std::memory_order_release);
    embed::drive_end(); // runs that wait for audio return
}

void quiet(const char*) {}

std::string server_text(const Settings& s) {
    return s.server_name.empty() ? std::string("the default JACK server")
                                 : "JACK server '" + s.server_name + "'";
}

std::vector<std::string> port_names(Driver& d, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = d.api->get_ports(d.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!ports)
        return names;
    for (const char** p = ports; *p; ++p)
        names.emplace_back(*p);
    d.api->free(ports);
    return names;
}

// --jack-connect: in_N from the server's Nth physical capture port, out_N to
// its Nth physical playback port.
void connect_physical(Driver& d, jack_port_t* port, int32_t n, bool input) {
    const std::vector<std::string>& physical = input ? d.capture : d.playback;
    const std::string ours = d.api->port_name(port);
    if (n > static_cast<int32_t>(physical.size())) {
        std::fprintf(stderr,
                     "zebhost: JACK: no physical %s port for %s (the server has %zu): left "
                     "unconnected\n",
                     input ? "capture" : "playback", ours.c_str(), physical.size());
        return;
    }
    const std::string& theirs = physical[static_cast<size_t>(n - 1)];
    const int failed = input ? d.api->connect(d.client, theirs.c_str(), ours.c_str())
                             : d.api->connect(d.client, ours.c_str(), theirs.c_str());
    if (failed)
        std::fprintf(stderr, "zebhost: JACK: cannot connect %s to %s\n",
                     input ? theirs.c_str() : ours.c_str(), input ? ours.c_str() : theirs.c_str());
}

int port_index(int32_t n, bool input) {
    Driver& d = driver();
    const char* kind = input ? "in" : "out";
    if (!d.client)
        throw Fault(std::string("JACK ports need zebhost --jack (there is no ") + kind + "_" +
                    std::to_string(n) + " offline)");
    if (n < 1 || n > max_ports)
        throw Fault("JACK ports are numbered 1 to " + std::to_string(max_ports) + ", not " +
                    std::to_string(n));
    std::atomic<jack_port_t*>* ports = input ? d.inputs : d.outputs;
    const int index = n - 1;
    if (ports[index].load(std::memory_order_relaxed))
        return index;
    const std::string name = kind + std::string("_") + std::to_string(n);
    jack_port_t* port = d.api->port_register(d.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             input ? JackPortIsInput : JackPortIsOutput, 0);
    if (!port)
        throw Fault("cannot register the JACK port " + d.name + ":" + name);
    ports[index].store(port, std::memory_order_release);
    if (d.settings.connect && d.running)
        connect_physical(d, port, n, input);
    return index;
}

// The words of a script line, without its comment.
std::vector<std::string> plain_words(const std::string& line) {
    std::istringstream in(strip_comment(line));
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

int32_t port_number(const std::string& word) {
    char* end = nullptr;
    const long n = std::strtol(word.c_str(), &end, 10);
    return end && *end == 0 && n >= 1 && n <= max_ports ? static_cast<int32_t>(n) : 0;
}

// The highest in_N and out_N the script files name (a script from a pipe
// registers its ports as it names them).
void scan(const std::vector<std::string>& scripts, int32_t* inputs, int32_t* outputs) {
    for (const std::string& path : scripts) {
        // a pipe read here would be read no more by the script
        std::error_code ec;
        if (path == "-" || !std::filesystem::is_regular_file(path, ec))
            continue;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> w = plain_words(line);
            if (w.size() >= 5 && w[0] == "signal" && w[3] == "jack")
                *inputs = std::max(*inputs, port_number(w[4]));
            if (w.size() >= 4 && w[0] == "play")
                for (size_t i = 1; i + 1 < w.size(); ++i)
                    if (w[i] == "to")
                        *outputs = std::max(*outputs, port_number(w[i + 1]));
        }
    }
}

jack_client_t* open_client(Driver& d, const Settings& settings, const std::string& name,
                           int options, jack_status_t* status) {
    const auto o = static_cast<jack_options_t>(options);
    return settings.server_name.empty()
               ? d.api->client_open(name.c_str(), o, status)
               : d.api->client_open(name.c_str(), o, status, settings.server_name.c_str());
}

// Whether the server has a client of the name: 1 it has, 0 it has not, -1
// no client of another name can be opened to ask it. A library without the
// question answers 1 for a server that takes another name, as a refusal of
// the name alone then suggests.
int name_in_use(Driver& d, const Settings& settings, int options) {
    jack_status_t status{};
    jack_client_t* probe =
        open_client(d, settings, "zebhost-probe", options & ~JackUseExactName, &status);
    if (!probe)
        return -1;
    int taken = 1;
    if (d.api->get_uuid_for_client_name) {
        char* uuid = d.api->get_uuid_for_client_name(probe, settings.client_name.c_str());
        taken = uuid != nullptr;
        if (uuid)
            d.api->free(uuid);
    }
    d.api->client_close(probe);
    return taken;
}

std::string open_failure(const Settings& settings, jack_status_t status) {
    if (status & JackNameNotUnique)
        return "a JACK client named '" + settings.client_name + "' is connected to " +
               server_text(settings) + " already: give zebhost another name with --jack-name";
    if (status & (JackServerFailed | JackServerError))
        return "cannot connect to " + server_text(settings) +
               " (none is running?): start one, with `jackd -d alsa` for the sound card "
               "(`jackd -d dummy` without one; `jackd -n NAME ...` for a server of that "
               "name, with --jack-server NAME here), or run zebhost under PipeWire with "
               "`pw-jack zebhost ...`";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
    return "cannot open a JACK client named '" + settings.client_name + "' on " +
           server_text(settings) + " (status 0x" + hex +
           "), though the name is free there: run zebhost again";
}

// zebhost's client, or null with the reason. The server refuses a name in
// use without saying so, and refuses now and then while other servers start
// or stop: a refusal of a name it does not have is tried twice more.
jack_client_t* open_own_client(Driver& d, const Settings& settings, int options,
                               std::string* error) {
    for (int attempt = 1;; ++attempt) {
        jack_status_t status{};
        jack_client_t* client = open_client(d, settings, settings.client_name, options, &status);
        if (client)
            return client;
        if (!(status & (JackNameNotUnique | JackServerFailed))) {
            const int taken = name_in_use(d, settings, options);
            if (taken == 1)
                status = static_cast<jack_status_t>(status | JackNameNotUnique);
            else if (taken == 0 && attempt < 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }
        *error = open_failure(settings, status);
        return nullptr;
    }
}

} // namespace

bool start(const Settings& settings, const std::vector<std::string>& scripts, std::string* error) {
    Driver& d = driver();
    d.api = jack_api(error);
    if (!d.api)
        return false;
    d.settings = settings;
    // libjack's own lines (on a failed connection, a server gone) would only
    // say less clearly what zebhost says
    d.api->set_error_function(quiet);
    d.api->set_info_function(quiet);
    int options = JackNoStartServer | JackUseExactName;
    if (!settings.server_name.empty())
        options |= JackServerName;
    d.client = open_own_client(d, settings, options, error);
    if (!d.client)
        return false;
    d.name = d.api->get_client_name(d.client);
    d.rate = static_cast<int32_t>(d.api->get_sample_rate(d.client));
    d.period = static_cast<int32_t>(d.api->get_buffer_size(d.client));
    d.server_period = d.period;
    d.api->set_buffer_size_callback(d.client, on_buffer_size, &d);
    d.api->set_process_callback(d.client, process, &d);
    d.api->set_xrun_callback(d.client, on_xrun, &d);
    d.api->set_freewheel_callback(d.client, on_freewheel, &d);
    d.api->on_info_shutdown(d.client, on_shutdown, &d);
    int32_t inputs = 0, outputs = 0;
    scan(scripts, &inputs, &outputs);
    try {
        for (int32_t n = 1; n <= inputs; ++n)
            port_index(n, true);
        for (int32_t n = 1; n <= outputs; ++n)
            port_index(n, false);
    } catch (const Fault& f) {
        *error = f.what();
        d.api->client_close(d.client);
        d.client = nullptr;
        return false;
    }
    embed::set_driven(true);
    if (d.api->activate(d.client) != 0) {
        embed::set_driven(false);
        *error = "cannot activate the JACK client '" + d.name + "'";
        d.api->client_close(d.client);
        d.client = nullptr;
        return false;
    }
    d.running = true;
    if (settings.connect) {
        d.capture = port_names(d, JackPortIsPhysical | JackPortIsOutput);
        d.playback = port_names(d, JackPortIsPhysical | JackPortIsInput);
        for (int i = 0; i < max_ports; ++i) {
            if (jack_port_t* p = d.inputs[i].load())
                connect_physical(d, p, i + 1, true);
            if (jack_port_t* p = d.outputs[i].load())
                connect_physical(d, p, i + 1, false);
        }
    }
    std::fprintf(stderr,
                 "zebhost: JACK: client '%s' of %s at %d Hz, period %d samples: the chain runs in "
                 "the server's process callback\n",
                 d.name.c_str(), server_text(settings).c_str(), d.rate, d.period);
    return true;
}

bool active() {
    return driver().client != nullptr;
}

void stop() {
    Driver& d = driver();
    if (!d.client || !d.running)
        return;
    d.running = false;
    if (d.gone.load()) {
        // libjack ends a client whose server went away on a thread of its
        // own, and a deactivate or close meanwhile can wait for it forever:
        // with no server to tell, only the period being run is waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (d.in_process.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        d.api->deactivate(d.client);
    }
    embed::set_driven(false);
}

void close() {
    Driver& d = driver();
    if (!d.client)
        return;
    stop();
    embed::console_post("jack: " + std::to_string(xruns()) + " xrun" + (xruns() == 1 ? "" : "s") +
                        " (the server's count), " + std::to_string(d.late.load()) + " vector" +
                        (d.late.load() == 1 ? "" : "s") + " ended after their period");
    if (!d.gone.load()) // see stop(): the client is left to the process's end
        d.api->client_close(d.client);
    d.client = nullptr;
}

int64_t xruns() {
    return driver().xruns.load();
}

void adjust_dsp(embed::DspSettings& s, bool rate_given, bool io_given) {
    const Driver& d = driver();
    if (rate_given && s.sample_rate != d.rate)
        throw Fault("the JACK server runs at " + std::to_string(d.rate) + " Hz, not " +
                    std::to_string(s.sample_rate) + ": leave out sr, or give sr " +
                    std::to_string(d.rate));
    if (io_given && s.io_vector_size != d.period)
        throw Fault("the host block size is the JACK server's period, " + std::to_string(d.period) +
                    " samples, not " + std::to_string(s.io_vector_size) +
                    ": leave out io, or give io " + std::to_string(d.period));
    if (s.vector_size > d.period || d.period % s.vector_size != 0)
        throw Fault("the vector size " + std::to_string(s.vector_size) +
                    " does not divide the JACK server's period of " + std::to_string(d.period) +
                    " samples: give vs as a divisor of it");
    s.sample_rate = d.rate;
    s.io_vector_size = d.period;
}

void check_dsp() {
    const Driver& d = driver();
    const int32_t n = embed::vector_size();
    const double rate = embed::sample_rate();
    if (rate == d.rate && n > 0 && n <= d.period && d.period % n == 0)
        return;
    embed::dsp_off();
    throw Fault("the chain runs vectors of " + std::to_string(n) + " samples at " +
                float_text(rate) + " Hz, which the JACK server's period of " +
                std::to_string(d.period) + " samples at " + std::to_string(d.rate) +
                " Hz cannot run (the override?): signal processing is off");
}

void check_server() {
    Driver& d = driver();
    const int32_t period = d.server_period.load();
    if (d.client && period != d.period) {
        const int32_t before = d.period;
        d.period = period;
        if (d.period_broken.load())
            throw Fault("the JACK server's period changed from " + std::to_string(before) + " to " +
                        std::to_string(period) + " samples, which vectors of " +
                        std::to_string(embed::vector_size()) +
                        " samples do not divide: the run ended; run the script again with a "
                        "vector size that divides it");
        embed::console_post("jack: the server's period changed from " + std::to_string(before) +
                            " to " + std::to_string(period) +
                            " samples: dsp on again to take it as the host block size");
    }
    if (d.client && d.gone.load(std::memory_order_acquire))
        throw Fault(std::string("the JACK server went away (") + d.gone_reason +
                    "): the run ended early; start the server again and run the script again");
}

int input_port(int32_t n) {
    return port_index(n, true);
}

int output_port(int32_t n) {
    return port_index(n, false);
}

void read_input(int index, float* out, int32_t n) {
    const Driver& d = driver();
    const float* in = index >= 0 && index < max_ports ? d.in_buffers[index] : nullptr;
    const int32_t room = in ? std::max(0, std::min(n, d.frames - d.offset)) : 0;
    if (room > 0)
        std::memcpy(out, in + d.offset, sizeof(float) * static_cast<size_t>(room));
    std::fill(out + room, out + n, 0.0f);
}

float* output_at(int index, int32_t* room) {
    const Driver& d = driver();
    float* out = index >= 0 && index < max_ports ? d.out_buffers[index] : nullptr;
    *room = out ? std::max(0, d.frames - d.offset) : 0;
    return out ? out + d.offset : nullptr;
}

} // namespace zebhost::jack
