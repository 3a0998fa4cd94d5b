// Words of a script line in the host's message syntax, and the checks that
// turn a word into a command's argument.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "embed/embed.h"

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
    fmat* matrix = nullptr; // Object; null: looked up by name when the atom is made

    bool is_number() const { return kind == Int || kind == Float; }
    t_atom atom() const; // throws Fault for a matrix that does not exist
};

// Splits a line into words: numbers that read wholly as a 32-bit integer are
// Int, decimal or exponent numbers Float, "<NAME>" the host matrix NAME, the
// rest (and anything in double quotes) Symbol. Throws Fault on a malformed
// number, an open quote or an unknown matrix. With `matrices_later`, a
// "<NAME>" that names no matrix yet is looked up when its atom is made.
std::vector<Word> split_words(const std::string& line, bool matrices_later = false);

// The line without its comment: outside double quotes, a word that begins
// with '#' (at the start of the line or after a blank) starts a comment that
// runs to the end of the line. A '#' inside a word is part of it, and a
// symbol that begins with '#' is written in quotes ("#1").
std::string strip_comment(const std::string& line);
std::string trim(const std::string& s);
// The first `count` blank-separated words of a line as written, each with the
// position just past it.
std::vector<std::pair<std::string, size_t>> raw_words(const std::string& line, size_t count);
// A number as a float atom prints it.
std::string float_text(double v);
// The candidate closest to a misspelt word, within two edits (one for a word
// of up to three letters, and a single letter only as a candidate's first;
// of two as close, one that the word begins, else one that begins alike), or
// "".
std::string closest(const std::string& word, const std::vector<std::string>& candidates);
// " (did you mean 'X'?)" for the closest candidate, or "".
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates);
// A file name's extension from the last dot, in lower case ("" for none).
std::string lower_extension(const std::string& path);

// Argument checks: each returns the value or throws a Fault that names what
// was expected. A whole number may be written as a decimal or with an
// exponent (48000.0, 1e6).
void need(bool ok, const char* usage);
std::string symbol_of(const Word& w, const char* what);
bool is_whole(const Word& w);                         // a number without a fraction, within 32 bits
int32_t index_of(const Word& w, const char* what);    // whole, 0 or more
int32_t positive_of(const Word& w, const char* what); // whole, above 0
int32_t vector_size_of(const Word& w, const char* what);
double number_of(const Word& w, const char* what);
// A whole number of either sign within 2^53 (a package time in samples),
// written as an integer, a decimal or with an exponent (1e3): false if not.
bool whole_time(const Word& w, int64_t* t);
double non_negative_of(const Word& w, const char* what);

// The largest vector size a script may ask for.
constexpr int32_t max_vector_size = 65536;

// A number as the console shows it ("%.15g"), and "1 sample" / "2 samples".
std::string text_of(double v);
std::string count_text(int64_t n, const char* what);

} // namespace zebhost
