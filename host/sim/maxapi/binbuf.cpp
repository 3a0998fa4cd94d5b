// Save buffers: a growing text, one line per append.
#include <string>

#include "maxapi_internal.h"

struct sim_binbuf {
    std::string text;
};

sim_binbuf* sim_binbuf_new(void) {
    return new sim_binbuf;
}

// Each call appends its text as one line, ended by "\n".
void sim_binbuf_append(sim_binbuf* b, const char* text) {
    if (!b)
        return;
    if (text)
        b->text += text;
    b->text += '\n';
}

const char* sim_binbuf_text(sim_binbuf* b) {
    return b ? b->text.c_str() : "";
}

void sim_binbuf_free(sim_binbuf* b) {
    delete b;
}
