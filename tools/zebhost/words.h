// Words of a script line in the host's message syntax.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/embed.h"

namespace zebhost {

// A script fault: the line is wrong and nothing of it has been done.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Word {
    enum Kind { Int, Float, Symbol, Object } kind = Symbol;
    std::string text;       // as written, without quotes
    int32_t i = 0;          // Int
    double value = 0;       // Int and Float: the number as read
    fmat* matrix = nullptr; // Object

    bool is_number() const { return kind == Int || kind == Float; }
    t_atom atom() const;
};

// Splits a line into words: numbers that read wholly as a 32-bit integer are
// Int, decimal or exponent numbers Float, "<NAME>" the host matrix NAME, the
// rest (and anything in double quotes) Symbol. Throws Fault on a malformed
// number, an open quote or an unknown matrix.
std::vector<Word> split_words(const std::string& line);

} // namespace zebhost
