// The command "expect": checks of the console and of matrices. A failed
// check is reported and the run goes on, ending with status 1.
#include <algorithm>
#include <cmath>
#include <optional>

#include "interp.h"

namespace zebhost {
namespace {

void expect_console(Script& s, const std::string& text, bool wanted) {
    std::vector<std::string> lines = zh::console_take();
    s.window.insert(s.window.end(), lines.begin(), lines.end());
    bool found = std::find(s.window.begin(), s.window.end(), text) != s.window.end();
    size_t seen = s.window.size();
    s.window.clear();
    if (wanted && !found)
        s.fail("expected console \"" + text + "\", found no such line among " +
               std::to_string(seen));
    else if (!wanted && found)
        s.fail("expected no console \"" + text + "\", found it");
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
    float found = m->values[static_cast<size_t>(row) * m->n + col];
    bool ok = tolerance ? std::fabs(static_cast<double>(found) - expected) <= *tolerance
                        : found == expected;
    if (!ok)
        s.fail("expected matrix " + w[2].text + "[" + std::to_string(row) + "," +
               std::to_string(col) + "] = " + float_text(expected) +
               (tolerance ? " within " + float_text(*tolerance) : std::string()) + ", found " +
               float_text(found));
}

} // namespace

bool expect_console_line(Script& s, const std::string& line) {
    auto raw = raw_words(line, 3);
    if (raw.size() < 2 || raw[0].first != "expect")
        return false;
    size_t rest = std::string::npos;
    bool wanted = true;
    if (raw[1].first == "console") {
        rest = raw[1].second;
    } else if (raw[1].first == "no" && raw.size() >= 3 && raw[2].first == "console") {
        rest = raw[2].second;
        wanted = false;
    }
    if (rest == std::string::npos)
        return false;
    std::string text = trim(line.substr(rest));
    need(!text.empty(), wanted ? "expect console TEXT" : "expect no console TEXT");
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    expect_console(s, text, wanted);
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
