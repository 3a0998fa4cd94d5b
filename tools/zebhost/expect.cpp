// The command "expect": checks of the console and of matrices. A failed
// check is reported and the run goes on, ending with status 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "interp.h"

namespace zebhost {
namespace {

// A console expectation looks at the lines since the previous one: a line
// equal to TEXT, or with the prefix form, a line that starts with it.
void expect_console(Script& s, const std::string& text, bool wanted, bool prefix) {
    // Output of the command just before this check may still be held by the console, so it is
    // moved into the window first; otherwise it would be missed here and matched by a later check.
    s.drain_console();
    std::vector<std::string> seen;
    // The swap empties the window whether the check passes or fails, so one line cannot satisfy
    // two expectations in a row.
    seen.swap(s.window);
    const bool found = std::any_of(seen.begin(), seen.end(), [&](const std::string& line) {
        // A line shorter than the prefix is compared as far as it goes and differs: "ab" does not
        // start with "abc".
        return prefix ? line.compare(0, text.size(), text) == 0 : line == text;
    });
    if (wanted == found)
        return;
    const std::string quoted = "\"" + text + "\"";
    if (wanted)
        s.fail(std::string("expected ") + (prefix ? "a console line starting " : "console ") +
               quoted + ", found no such line among " + std::to_string(seen.size()));
    else
        s.fail(std::string("expected no ") + (prefix ? "console line starting " : "console ") +
               quoted + ", found one");
    // What was looked at, so that a near miss shows.
    constexpr size_t shown = 20;
    for (size_t k = 0; k < seen.size() && k < shown; ++k)
        std::fprintf(stderr, "  looked at: %s\n", seen[k].c_str());
    if (seen.size() > shown)
        std::fprintf(stderr, "  ... and %zu more\n", seen.size() - shown);
}

void expect_matrix(Script& s, const std::vector<Word>& w) {
    const char* usage = "expect matrix NAME ROW COL VALUE [TOL]";
    need(w.size() == 6 || w.size() == 7, usage);
    fmat* m = s.matrix_of(w[2]);
    int32_t row = index_of(w[3], "the row");
    int32_t col = index_of(w[4], "the column");
    double value = number_of(w[5], "the value");
    std::optional<double> tolerance;
    if (w.size() == 7)
        tolerance = non_negative_of(w[6], "the tolerance");
    if (row >= m->m || col >= m->n)
        throw Fault("element [" + std::to_string(row) + "," + std::to_string(col) +
                    "] is outside matrix '" + w[2].text + "' (" + std::to_string(m->m) + "x" +
                    std::to_string(m->n) + ")");
    float expected = static_cast<float>(value);
    float found;
    {
        embed::ChainHold hold;
        found = m->values[static_cast<size_t>(row) * m->n + col];
    }
    bool ok = tolerance ? std::fabs(static_cast<double>(found) - expected) <= *tolerance
                        : found == expected;
    if (!ok)
        s.fail("expected matrix " + w[2].text + "[" + std::to_string(row) + "," +
               std::to_string(col) + "] = " + float_text(expected) +
               (tolerance ? " within " + float_text(*tolerance) : std::string()) + ", found " +
               float_text(found));
}

} // namespace

namespace {

// The word that names the kind of a console expectation, or null.
const std::pair<std::string, size_t>*
console_kind(const std::vector<std::pair<std::string, size_t>>& raw) {
    if (raw.size() < 2 || raw[0].first != "expect")
        return nullptr;
    const bool wanted = raw[1].first != "no";
    // The kind follows "no" when that is there. A bare "expect no" falls back to the word "no",
    // which is neither kind, so the result is null.
    const auto& kind = wanted ? raw[1] : raw.size() >= 3 ? raw[2] : raw[1];
    if (kind.first != "console" && kind.first != "console-prefix")
        return nullptr;
    // This points into the caller's vector, which must outlive its use.
    return &kind;
}

} // namespace

bool is_console_expectation(const std::string& line) {
    return console_kind(raw_words(line, 3)) != nullptr;
}

bool expect_console_line(Script& s, const std::string& line) {
    auto raw = raw_words(line, 3);
    const auto* found_kind = console_kind(raw);
    if (!found_kind)
        return false;
    const auto& kind = *found_kind;
    const bool wanted = raw[1].first != "no";
    const bool prefix = kind.first == "console-prefix";
    // The number kept with the kind word is the offset where the rest of the line begins.
    std::string text = trim(line.substr(kind.second));
    need(!text.empty(),
         wanted ? "expect console[-prefix] TEXT" : "expect no console[-prefix] TEXT");
    // Quotes keep the outer spaces that trim would drop. The size test stops a lone quote from
    // counting as both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    expect_console(s, text, wanted, prefix);
    return true;
}

void command_expect(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 2, "expect matrix NAME ROW COL VALUE [TOL]");
    if (w[1].text == "matrix")
        expect_matrix(s, w);
    else if (w[1].text == "delayline")
        expect_delayline(s, w);
    else
        throw Fault("unknown command 'expect " + w[1].text + "'");
}

} // namespace zebhost
