#include "words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zebhost {
namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns i itself when no digit stands there; callers compare the two positions to tell "no
// digits" from "some digits".
size_t skip_digits(const std::string& s, size_t i) {
    while (i < s.size() && digit(s[i]))
        ++i;
    return i;
}

// Decides which words are held to be numbers at all. "-5x" and ".5.5" pass and must then parse or
// fault, while "-", "." and "+a" do not and stay symbols.
bool starts_like_number(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i < s.size() && digit(s[i]))
        return true;
    return i + 1 < s.size() && s[i] == '.' && digit(s[i + 1]);
}

bool reads_as_integer(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    size_t end = skip_digits(s, i);
    return end > i && end == s.size();
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool reads_as_decimal(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    size_t int_end = skip_digits(s, i);
    size_t mantissa_digits = int_end - i;
    i = int_end;
    if (i < s.size() && s[i] == '.') {
        size_t frac_end = skip_digits(s, i + 1);
        // Digits on both sides of the point count together, so "5." and ".5" are numbers but a
        // lone "." is not.
        mantissa_digits += frac_end - (i + 1);
        i = frac_end;
    }
    if (mantissa_digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        size_t exp_end = skip_digits(s, j);
        // An exponent needs at least one digit: "1e" and "1e+" are refused.
        if (exp_end == j)
            return false;
        i = exp_end;
    }
    return i == s.size();
}

Word classify(std::string text, bool quoted, bool matrices_later) {
    Word w;
    w.text = std::move(text);
    if (quoted)
        return w;
    const std::string& s = w.text;
    if (s.size() > 2 && s.front() == '<' && s.back() == '>') {
        std::string name = s.substr(1, s.size() - 2);
        w.matrix = embed::matrix(name);
        if (!w.matrix && !matrices_later)
            throw Fault("unknown matrix '" + name + "'");
        w.kind = Word::Object;
        return w;
    }
    if (!starts_like_number(s))
        return w;
    if (reads_as_integer(s)) {
        errno = 0;
        long long v = std::strtoll(s.c_str(), nullptr, 10);
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            throw Fault("malformed number '" + s + "' (outside the 32-bit range)");
        w.kind = Word::Int;
        w.i = static_cast<int32_t>(v);
        w.value = static_cast<double>(v);
        return w;
    }
    if (reads_as_decimal(s)) {
        double v = std::strtod(s.c_str(), nullptr);
        if (!std::isfinite(static_cast<float>(v)))
            throw Fault("malformed number '" + s + "' (outside the float range)");
        w.kind = Word::Float;
        w.value = v;
        return w;
    }
    throw Fault("malformed number '" + s + "'");
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

t_atom Word::atom() const {
    switch (kind) {
    case Int:
        return embed::atom_int(i);
    case Float:
        return embed::atom_float(static_cast<float>(value));
    case Object:
        if (!matrix) {
            const std::string name = text.substr(1, text.size() - 2);
            if (fmat* m = embed::matrix(name))
                return embed::atom_object(m);
            throw Fault("unknown matrix '" + name + "'");
        }
        return embed::atom_object(matrix);
    case Symbol:
        break;
    }
    return embed::atom_symbol(text);
}

std::vector<Word> split_words(const std::string& line, bool matrices_later) {
    std::vector<Word> words;
    size_t i = 0;
    while (true) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::string text;
        bool quoted = false;
        // Quotes may open and close inside a word: a"b c"d is the single word "ab cd". One quoted
        // part makes the whole word a Symbol, and a bare "" still yields a word, an empty one.
        while (i < line.size() && !blank(line[i])) {
            if (line[i] == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string::npos)
                    throw Fault("unterminated quote");
                text.append(line, i + 1, close - i - 1);
                quoted = true;
                i = close + 1;
            } else {
                text += line[i++];
            }
        }
        words.push_back(classify(std::move(text), quoted, matrices_later));
    }
    return words;
}

// Quotes pair up as in split_words, with no escape character. After an open quote a '#' is kept,
// and split_words then reports the quote.
std::string strip_comment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted && (i == 0 || blank(line[i - 1])))
            return line.substr(0, i);
    }
    return line;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Quotes have no meaning here, so a quoted text with a blank counts as two words. The position
// lets a caller take the rest of the line verbatim: for "ab  cd" and a count of 1 the result is
// "ab" with 2. A short line gives fewer words than asked for.
std::vector<std::pair<std::string, size_t>> raw_words(const std::string& line, size_t count) {
    std::vector<std::pair<std::string, size_t>> words;
    size_t i = 0;
    while (words.size() < count) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        words.emplace_back(line.substr(start, i - start), i);
    }
    return words;
}

std::string float_text(double v) {
    return embed::atom_text(embed::atom_float(static_cast<float>(v)));
}

void need(bool ok, const char* usage) {
    if (!ok)
        throw Fault(std::string("usage: ") + usage);
}

std::string symbol_of(const Word& w, const char* what) {
    if (w.kind != Word::Symbol)
        throw Fault(std::string(what) + " expected, not '" + w.text + "'");
    return w.text;
}

namespace {

// A whole number as a 32-bit integer; a Fault that says so when it is whole
// but too large for one.
bool whole_value(const Word& w, const char* what, int32_t* value) {
    if (w.kind == Word::Int) {
        *value = w.i;
        return true;
    }
    if (w.kind != Word::Float || w.value != std::trunc(w.value))
        return false;
    // Too large a value gets its own message, since "must be a whole number" would mislead for
    // 1e10. Too small a value just returns false: both callers refuse negatives anyway, and their
    // message fits. Both tests must precede the cast, which is undefined outside the 32-bit range.
    if (w.value > INT32_MAX)
        throw Fault(std::string(what) + " may be at most " + std::to_string(INT32_MAX) + ", not '" +
                    w.text + "'");
    if (w.value < INT32_MIN)
        return false;
    *value = static_cast<int32_t>(w.value);
    return true;
}

} // namespace

// Unlike whole_value this does not throw for a large value, so it can be used to choose between
// readings of a word.
bool is_whole(const Word& w) {
    return w.kind == Word::Int || (w.kind == Word::Float && w.value == std::trunc(w.value) &&
                                   w.value <= INT32_MAX && w.value >= INT32_MIN);
}

int32_t index_of(const Word& w, const char* what) {
    int32_t v = 0;
    if (!whole_value(w, what, &v) || v < 0)
        throw Fault(std::string(what) + " must be a whole number of 0 or more, not '" + w.text +
                    "'");
    return v;
}

int32_t positive_of(const Word& w, const char* what) {
    int32_t v = 0;
    if (!whole_value(w, what, &v) || v <= 0)
        throw Fault(std::string(what) + " must be a whole number above 0, not '" + w.text + "'");
    return v;
}

int32_t vector_size_of(const Word& w, const char* what) {
    int32_t n = positive_of(w, what);
    if (n > max_vector_size)
        throw Fault(std::string(what) + " may be at most " + std::to_string(max_vector_size));
    return n;
}

double number_of(const Word& w, const char* what) {
    if (!w.is_number())
        throw Fault(std::string(what) + " must be a number, not '" + w.text + "'");
    return w.value;
}

bool whole_time(const Word& w, int64_t* t) {
    constexpr double most = 9007199254740992.0; // 2^53: every whole number below is a double
    if (!w.is_number() || w.value != std::trunc(w.value) || !(std::fabs(w.value) <= most))
        return false;
    *t = static_cast<int64_t>(w.value);
    return true;
}

double non_negative_of(const Word& w, const char* what) {
    double v = number_of(w, what);
    if (v < 0)
        throw Fault(std::string(what) + " may not be negative");
    return v;
}

namespace {

// Edits between two words: insertions, deletions, substitutions and swaps of
// two neighbours, each one edit.
size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i letters of a and the first j of b; the
    // first column and row are pure deletions and insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap costs one edit on top of the words before both letters: "sien" against "sine"
            // takes d[2][2] + 1 = 1, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string closest(const std::string& word, const std::vector<std::string>& candidates) {
    if (word.empty() || word.size() > 64)
        return std::string();
    // Of two as close, one that the word begins, else one that begins alike.
    auto alike = [&](const std::string& c) {
        // c[0] needs a non-empty candidate, so the loop below tests c.empty() before it calls
        // this.
        return c.compare(0, word.size(), word) == 0 ? 2 : c[0] == word[0] ? 1 : 0;
    };
    const std::string* best = nullptr;
    // two edits at most, one for a word of up to three letters
    size_t best_distance = word.size() <= 3 ? 2 : 3;
    for (const std::string& c : candidates) {
        // a single letter is too little to guess from, but as a prefix
        if (c == word || c.empty() || (word.size() == 1 && alike(c) < 2))
            continue;
        size_t d = distance(word, c);
        // best_distance starts one above the permitted edits, so the strict comparison enforces
        // the limit. A tie counts only once best is set, as *best is read. For "cat", "bat" and
        // "cab" are both one edit away, and "cab" wins because it begins alike; on a full tie the
        // earlier candidate stays.
        bool better = d < best_distance || (best && d == best_distance && alike(c) > alike(*best));
        if (better) {
            best = &c;
            best_distance = d;
        }
    }
    return best ? *best : std::string();
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best = closest(word, candidates);
    return best.empty() ? best : " (did you mean '" + best + "'?)";
}

std::string lower_extension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string text_of(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string count_text(int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

} // namespace zebhost
