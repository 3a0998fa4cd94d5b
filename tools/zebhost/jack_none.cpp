// A build without JACK (Windows): --jack says so, and nothing else is
// reached.
#include "jack.h"

#include "words.h"

namespace zebhost::jack {

bool start(const Settings&, const std::vector<std::string>&, std::string* error) {
    *error = "this zebhost is built without JACK (JACK mode is Linux only)";
    return false;
}
bool active() {
    return false;
}
void stop() {}
void close() {}
int64_t xruns() {
    return 0;
}
void adjust_dsp(embed::DspSettings&, bool, bool) {}
void check_dsp() {}
void check_server() {}
int input_port(int32_t) {
    throw Fault("JACK ports need zebhost --jack");
}
int output_port(int32_t) {
    throw Fault("JACK ports need zebhost --jack");
}
void read_input(int, float*, int32_t) {}
float* output_at(int, int32_t*) {
    return nullptr;
}

} // namespace zebhost::jack
