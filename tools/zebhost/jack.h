// zebhost as a JACK client (--jack): the server's process callback runs the
// chain, a period of vectors at a time, through the embedding layer's
// drive_period; the scheduler thread runs the clocks as in real time. The
// client's ports are in_1 ... and out_1 ..., as many as the scripts name
// (`signal BOX INLET jack N`, `play ... to M`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "embed/embed.h"

namespace zebhost::jack {

struct Settings {
    std::string client_name = "zebhost";
    std::string server_name; // "": the default server (JACK_DEFAULT_SERVER)
    bool connect = false;    // connect the ports to the server's physical ports
};

// Opens the client, registers the ports the scripts name (read from the
// files; a script from standard input registers its ports as it names
// them) and activates it. False with a message that says what to do.
bool start(const Settings& settings, const std::vector<std::string>& scripts, std::string* error);
bool active();
// Stops the process callback: the chain runs no more (before the patch is
// freed).
void stop();
// Closes the client; posts the xruns and late vectors on the console.
void close();
int64_t xruns(); // the server's count while the client was active

// "dsp on": the rate and the host block size are the server's; a rate or
// block size asked for that differs, or a vector size that does not divide
// the period, is a Fault that names the server's.
void adjust_dsp(embed::DspSettings& settings, bool rate_given, bool io_given);
// After "dsp on": the running chain fits the server (an override may change
// it); otherwise processing stops and a Fault says why.
void check_dsp();
// After a run: a Fault when the server went away meanwhile.
void check_server();

// The index of port in_N / out_N (N from 1), registered now if it was not.
int input_port(int32_t n);
int output_port(int32_t n);
// On the process thread, inside a vector: the input port's samples of the
// current vector (silence past the period's end or for a port that is gone).
void read_input(int index, float* out, int32_t n);
// The output port's buffer at the current vector, with the samples left in
// the period in *room; null when there is none.
float* output_at(int index, int32_t* room);

} // namespace zebhost::jack
