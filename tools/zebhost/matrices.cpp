// The matrix commands: "matrix" (made by its shape, filled from a script's
// own numbers with "matrix NAME values V...", or read back from a CSV file
// zebhost wrote with "matrix NAME file X.csv"), "show matrix" and "write
// matrix". "show" and "write" hand their delay-line forms to lines.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <sndfile.h>

#include "files.h"
#include "interp.h"

namespace zebhost {
namespace {

int64_t most_elements(Script& s) {
    return s.options().max_matrix_elements > 0 ? s.options().max_matrix_elements
                                               : max_matrix_elements;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// One row of numbers, separated by commas (blanks around them allowed).
bool csv_row(const std::string& line, std::vector<float>& row) {
    row.clear();
    const char* p = line.c_str();
    while (true) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(p, &end);
        if (end == p)
            return false;
        // A value beyond float's range would be stored as an infinity.
        if (std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)
            return false;
        row.push_back(static_cast<float>(v));
        p = end;
        while (*p == ' ' || *p == '\t' || *p == '\r')
            ++p;
        if (*p == '\0')
            return true;
        if (*p != ',')
            return false;
        ++p;
    }
}

} // namespace

bool is_csv_path(const std::string& path) {
    return ends_with(path, ".csv");
}

std::string files_read_text() {
    // The types this build's libsndfile takes, from it.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<std::string> types;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension)
            continue;
        const std::string type = std::string(".") + info.extension;
        if (std::find(types.begin(), types.end(), type) == types.end())
            types.push_back(type);
    }
    std::string listed;
    for (const std::string& type : types)
        listed += (listed.empty() ? "" : ", ") + type;
    return " (zebhost reads " +
           (listed.empty() ? std::string("no sound files here (no libsndfile)")
                           : "sound files of the types " + listed) +
           "; and, into a matrix, .csv files of numbers separated by commas, a line per row, as "
           "zebhost writes them)";
}

void matrix_values(Script&, const std::vector<Word>& w) {
    need(w.size() >= 4, "matrix NAME values V... (row after row)");
    const std::string name = symbol_of(w[1], "a matrix name");
    fmat* m = embed::matrix(name);
    if (!m)
        throw Fault("no matrix '" + name + "' to fill: make it first (matrix " + name +
                    " ROWS COLS)");
    const int64_t count = int64_t(m->m) * m->n;
    const int64_t given = static_cast<int64_t>(w.size()) - 3;
    if (given != count)
        throw Fault("matrix '" + name + "' is " + std::to_string(m->m) + "x" +
                    std::to_string(m->n) + ": it takes " + std::to_string(count) +
                    " values, row after row, not " + std::to_string(given));
    std::vector<float> values;
    for (size_t i = 3; i < w.size(); ++i)
        values.push_back(static_cast<float>(number_of(w[i], "a value")));
    embed::ChainHold hold; // a perform routine may be using the matrix
    std::copy(values.begin(), values.end(), m->values);
}

void matrix_from_csv(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 4 && w.size() <= 6, "matrix NAME file PATH [START] [ROWS]");
    const std::string name = symbol_of(w[1], "a matrix name");
    const std::string path = file_name_of(s, w[3]);
    const int64_t start = w.size() >= 5 ? index_of(w[4], "the first row") : 0;
    if (!s.options().files)
        throw Fault("no files here");
    const std::string problem = input_file_problem(path);
    if (!problem.empty())
        throw Fault("cannot read '" + path + "': " + problem);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Fault("cannot read '" + path + "': " + std::strerror(errno));
    const int64_t most = most_elements(s);
    std::vector<float> values, row;
    int64_t cols = -1, total = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!csv_row(line, row))
            throw Fault("cannot read '" + path + "': line " + std::to_string(number) +
                        " is not numbers separated by commas");
        if (cols >= 0 && static_cast<int64_t>(row.size()) != cols)
            throw Fault("cannot read '" + path + "': line " + std::to_string(number) + " has " +
                        std::to_string(row.size()) + " values, the lines before it " +
                        std::to_string(cols));
        cols = static_cast<int64_t>(row.size());
        ++total;
        if (total > start) {
            if (static_cast<int64_t>(values.size()) + cols > most)
                throw Fault("matrix '" + name + "' is too large (at most " + std::to_string(most) +
                            " elements, rows or columns)");
            values.insert(values.end(), row.begin(), row.end());
        }
    }
    if (in.bad())
        throw Fault("cannot read '" + path + "': " + std::strerror(errno));
    if (cols < 0)
        throw Fault("cannot read '" + path + "': it has no lines");
    if (start > total)
        throw Fault("'" + path + "' has " + std::to_string(total) +
                    " rows: " + std::to_string(start) + " is past its end");
    const int64_t from_file = total - start;
    const int64_t rows = w.size() == 6 ? index_of(w[5], "the row count") : from_file;
    if (rows > most || rows * cols > most)
        throw Fault("matrix '" + name + "' is too large (at most " + std::to_string(most) +
                    " elements, rows or columns)");
    values.resize(static_cast<size_t>(rows * cols), 0.0f);
    fmat* m = embed::matrix_make(name, static_cast<int32_t>(rows), static_cast<int32_t>(cols));
    if (!m)
        throw Fault("cannot make matrix '" + name + "'");
    {
        embed::ChainHold hold; // a perform routine may be using the matrix
        std::copy(values.begin(), values.end(), m->values);
    }
    const int64_t read = std::min(rows, from_file);
    std::string text = "matrix " + name + ": " + std::to_string(rows) + "x" + std::to_string(cols) +
                       " from '" + path + "' (rows " + std::to_string(start) + " to " +
                       std::to_string(start + read - 1) + " of " + std::to_string(total) + ")";
    if (rows > from_file)
        text +=
            "; the last " + std::to_string(rows - from_file) + " rows, past the file's end, are 0";
    embed::console_post(text);
}

void command_matrix(Script& s, const std::vector<Word>& w) {
    if (w.size() >= 3 && w[2].text == "file") {
        matrix_from_file(s, w);
        return;
    }
    if (w.size() >= 3 && w[2].text == "values") {
        matrix_values(s, w);
        return;
    }
    const char* usage = "matrix NAME ROWS COLS [fill V] [onset V] [duration V]";
    need(w.size() >= 4, usage);
    std::string name = symbol_of(w[1], "a matrix name");
    int32_t rows = index_of(w[2], "the row count");
    int32_t cols = index_of(w[3], "the column count");
    const int64_t most =
        s.options().max_matrix_elements > 0 ? s.options().max_matrix_elements : max_matrix_elements;
    if (rows > most || cols > most || int64_t(rows) * cols > most)
        throw Fault("matrix '" + name + "' is too large (at most " + std::to_string(most) +
                    " elements, rows or columns)");
    std::optional<double> fill, onset, duration;
    for (size_t i = 4; i < w.size(); i += 2) {
        need(i + 1 < w.size(), usage);
        const std::string& key = w[i].text;
        if (key == "fill")
            fill = number_of(w[i + 1], "fill");
        else if (key == "onset")
            onset = number_of(w[i + 1], "onset");
        else if (key == "duration")
            duration = number_of(w[i + 1], "duration");
        else
            throw Fault("unknown matrix option '" + key + "'" +
                        did_you_mean(key, {"fill", "onset", "duration"}));
    }
    embed::ChainHold hold; // a perform routine may be writing into the matrix
    fmat* m = embed::matrix_make(name, rows, cols);
    if (!m)
        throw Fault("cannot make matrix '" + name + "'");
    if (fill)
        std::fill(m->values, m->values + int64_t(rows) * cols, static_cast<float>(*fill));
    if (onset)
        m->onset = *onset;
    if (duration)
        m->duration = *duration;
}

void command_write(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 2, "write matrix NAME FILE [as FORMAT] | write delayline NAME FILE [ring] "
                        "[as FORMAT] [in LABEL]");
    if (w[1].text == "delayline") {
        write_delayline(s, w);
        return;
    }
    if (w[1].text != "matrix")
        throw Fault("unknown command 'write " + w[1].text + "'");
    if (w.size() >= 6 && w[4].text == "as" && w[5].text == "spectrum") {
        write_matrix_spectrum(s, w);
        return;
    }
    need(w.size() == 4 || (w.size() == 6 && w[4].text == "as"),
         "write matrix NAME FILE [as FORMAT | as spectrum [BINS]]");
    std::optional<std::string> as;
    if (w.size() == 6)
        as = w[5].text;
    fmat* m = s.matrix_of(w[2]);
    embed::ChainHold hold;
    const std::string file = file_name_of(s, w[3]);
    if (!s.options().files)
        throw Fault("no files here");
    write_matrix(m, file, embed::sample_rate(), "matrix " + w[2].text, "column", as);
}

void command_show(Script& s, const std::vector<Word>& w) {
    const char* usage = "show matrix NAME [ROWS]";
    need(w.size() >= 2, usage);
    if (w[1].text == "delayline") {
        show_delayline(s, w);
        return;
    }
    if (w[1].text == "delaylines") {
        show_delaylines(s, w);
        return;
    }
    if (w[1].text != "matrix")
        throw Fault("unknown command 'show " + w[1].text + "'");
    need(w.size() == 3 || w.size() == 4, usage);
    fmat* m = s.matrix_of(w[2]);
    const int32_t wanted = w.size() == 4 ? index_of(w[3], "the row count") : 16;
    embed::ChainHold hold;
    const int32_t rows = std::min(m->m, wanted);
    // Each column as wide as its widest value among the rows shown.
    std::vector<std::vector<std::string>> cells(static_cast<size_t>(rows));
    std::vector<size_t> width(static_cast<size_t>(m->n), 0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < m->n; ++c) {
            cells[r].push_back(float_text(m->values[static_cast<size_t>(r) * m->n + c]));
            width[c] = std::max(width[c], cells[r].back().size());
        }
    embed::console_post("matrix " + w[2].text + ": " + std::to_string(m->m) + "x" +
                        std::to_string(m->n) + ", onset " + float_text(m->onset) + ", duration " +
                        float_text(m->duration));
    const size_t index_width = std::to_string(std::max(rows - 1, 0)).size();
    for (int32_t r = 0; r < rows; ++r) {
        std::string line = std::to_string(r);
        line.insert(0, index_width - line.size() + 2, ' ');
        line += ':';
        for (int32_t c = 0; c < m->n; ++c)
            line += std::string(width[c] - cells[r][c].size() + 1, ' ') + cells[r][c];
        embed::console_post(line);
    }
    if (m->m > rows)
        embed::console_post("  ... " + std::to_string(m->m - rows) + " more rows");
}

} // namespace zebhost
