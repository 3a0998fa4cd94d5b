#include "script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "files.h"
#include "words.h"

namespace zebhost {
namespace {

// Larger matrices and vectors are refused rather than left to fail in an
// allocation.
constexpr int64_t max_matrix_elements = int64_t(1) << 26;
constexpr int32_t max_vector_size = 65536;

struct Label {
    zh::Box* box = nullptr;
    zh::Patcher* patcher = nullptr;
    std::string parent; // label of the enclosing patcher, "" at the top
    bool freed = false;
};

struct OpenPatcher {
    std::string label;
    zh::Patcher* patcher;
    int line;
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The first `count` blank-separated words of a line as written, with the
// position just past each.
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
    return zh::atom_text(zh::atom_float(static_cast<float>(v)));
}

// Noise as a pure function of the sample index, so that a run is the same
// however it is cut into vectors.
float noise_at(int64_t index) {
    uint64_t z = static_cast<uint64_t>(index) + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<float>(static_cast<double>(z >> 40) / 8388608.0 - 1.0); // [-1, 1)
}

class Run {
  public:
    Run(const std::string& file, zh::Patcher* top) : file_(file), top_(top) {}
    Status execute(std::istream& in);

  private:
    void command(const std::string& line);
    void object(const std::vector<Word>& w);
    void patcher(const std::vector<Word>& w);
    void end(const std::vector<Word>& w);
    void connect(const std::vector<Word>& w);
    void free(const std::vector<Word>& w);
    void send(const std::vector<Word>& w);
    void matrix(const std::vector<Word>& w);
    void signal(const std::vector<Word>& w);
    void dsp(const std::vector<Word>& w);
    void run(const std::vector<Word>& w);
    void write(const std::vector<Word>& w);
    void expect(const std::vector<Word>& w);
    void expect_console(const std::string& text, bool wanted);

    std::string new_label(const Word& w);
    Label& label(const Word& w);
    zh::Box* box(const Word& w);
    fmat* matrix_of(const Word& w);
    void fail(const std::string& text);

    zh::Patcher* current() { return stack_.empty() ? top_ : stack_.back().patcher; }
    std::string current_label() { return stack_.empty() ? std::string() : stack_.back().label; }
    bool inside(const std::string& name, const std::string& patcher_label);

    std::string file_;
    zh::Patcher* top_;
    int line_ = 0;
    std::map<std::string, Label> labels_;
    std::vector<OpenPatcher> stack_;
    std::vector<std::string> window_; // console lines since the last console expectation
    bool expect_failed_ = false;
};

void need(bool ok, const char* usage) {
    if (!ok)
        throw Fault(std::string("usage: ") + usage);
}

std::string symbol_of(const Word& w, const char* what) {
    if (w.kind != Word::Symbol)
        throw Fault(std::string(what) + " expected, not '" + w.text + "'");
    return w.text;
}

int32_t index_of(const Word& w, const char* what) {
    if (w.kind != Word::Int || w.i < 0)
        throw Fault(std::string(what) + " must be a whole number of 0 or more, not '" + w.text +
                    "'");
    return w.i;
}

int32_t positive_of(const Word& w, const char* what) {
    if (w.kind != Word::Int || w.i <= 0)
        throw Fault(std::string(what) + " must be a whole number above 0, not '" + w.text + "'");
    return w.i;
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

double non_negative_of(const Word& w, const char* what) {
    double v = number_of(w, what);
    if (v < 0)
        throw Fault(std::string(what) + " may not be negative");
    return v;
}

Status Run::execute(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        ++line_;
        std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        try {
            command(text);
        } catch (const Fault& f) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line_, f.what());
            return status_fault;
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line_, e.what());
            return status_fault;
        }
    }
    if (!stack_.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s:%d: patcher '%s' has no 'end'\n", file_.c_str(),
                     stack_.back().line, stack_.back().label.c_str());
        return status_fault;
    }
    return expect_failed_ ? status_expect_failed : status_ok;
}

void Run::command(const std::string& line) {
    // A console expectation takes the rest of the line as written.
    auto raw = raw_words(line, 3);
    if (raw[0].first == "expect" && raw.size() >= 2) {
        size_t rest = std::string::npos;
        bool wanted = true;
        if (raw[1].first == "console")
            rest = raw[1].second;
        else if (raw[1].first == "no" && raw.size() >= 3 && raw[2].first == "console") {
            rest = raw[2].second;
            wanted = false;
        }
        if (rest != std::string::npos) {
            std::string text = trim(line.substr(rest));
            need(!text.empty(), wanted ? "expect console TEXT" : "expect no console TEXT");
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            expect_console(text, wanted);
            return;
        }
    }

    std::vector<Word> w = split_words(line);
    const std::string& name = w[0].text;
    if (w[0].kind != Word::Symbol)
        throw Fault("unknown command '" + name + "'");
    if (name == "object")
        object(w);
    else if (name == "patcher")
        patcher(w);
    else if (name == "end")
        end(w);
    else if (name == "connect")
        connect(w);
    else if (name == "free")
        free(w);
    else if (name == "send")
        send(w);
    else if (name == "matrix")
        matrix(w);
    else if (name == "signal")
        signal(w);
    else if (name == "dsp")
        dsp(w);
    else if (name == "run")
        run(w);
    else if (name == "write")
        write(w);
    else if (name == "expect")
        expect(w);
    else
        throw Fault("unknown command '" + name + "'");
}

std::string Run::new_label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    if (labels_.count(name))
        throw Fault("duplicate label '" + name + "'");
    return name;
}

Label& Run::label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    auto it = labels_.find(name);
    if (it == labels_.end())
        throw Fault("unknown label '" + name + "'");
    if (it->second.freed)
        throw Fault("'" + name + "' has been freed");
    return it->second;
}

zh::Box* Run::box(const Word& w) {
    Label& l = label(w);
    if (!l.box)
        throw Fault("'" + w.text + "' is a patcher, not an object");
    return l.box;
}

fmat* Run::matrix_of(const Word& w) {
    std::string name = symbol_of(w, "a matrix name");
    fmat* m = zh::matrix(name);
    if (!m)
        throw Fault("unknown matrix '" + name + "'");
    return m;
}

void Run::fail(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line_, text.c_str());
    expect_failed_ = true;
}

bool Run::inside(const std::string& name, const std::string& patcher_label) {
    for (std::string p = labels_[name].parent; !p.empty(); p = labels_[p].parent)
        if (p == patcher_label)
            return true;
    return false;
}

void Run::object(const std::vector<Word>& w) {
    need(w.size() >= 3, "object LABEL CLASS ARG...");
    std::string name = new_label(w[1]);
    std::string class_name = symbol_of(w[2], "a class name");
    std::vector<t_atom> args;
    for (size_t i = 3; i < w.size(); ++i)
        args.push_back(w[i].atom());
    if (class_name == "print" && args.empty())
        args.push_back(zh::atom_symbol(name));
    std::string error;
    zh::Box* b = zh::box_new(current(), class_name, args, &error);
    if (!b)
        throw Fault("cannot make object '" + name + "': " + error);
    labels_[name] = Label{b, nullptr, current_label(), false};
}

void Run::patcher(const std::vector<Word>& w) {
    need(w.size() == 2, "patcher LABEL");
    std::string name = new_label(w[1]);
    zh::Patcher* p = zh::patcher_new(current());
    labels_[name] = Label{nullptr, p, current_label(), false};
    stack_.push_back(OpenPatcher{name, p, line_});
}

void Run::end(const std::vector<Word>& w) {
    need(w.size() == 1, "end");
    if (stack_.empty())
        throw Fault("'end' without 'patcher'");
    stack_.pop_back();
}

void Run::connect(const std::vector<Word>& w) {
    need(w.size() == 5, "connect A OUTLET B INLET");
    zh::Box* from = box(w[1]);
    int32_t outlet = index_of(w[2], "the outlet");
    zh::Box* to = box(w[3]);
    int32_t inlet = index_of(w[4], "the inlet");
    std::string error;
    if (!zh::connect(from, outlet, to, inlet, &error))
        throw Fault("cannot connect '" + w[1].text + "' to '" + w[3].text + "': " + error);
}

void Run::free(const std::vector<Word>& w) {
    need(w.size() == 2, "free LABEL");
    Label& l = label(w[1]);
    if (l.box) {
        zh::box_free(l.box);
        l.freed = true;
        return;
    }
    for (const OpenPatcher& open : stack_)
        if (open.label == w[1].text)
            throw Fault("cannot free patcher '" + w[1].text + "' before its 'end'");
    zh::patcher_free(l.patcher);
    l.freed = true;
    for (auto& [name, other] : labels_)
        if (inside(name, w[1].text))
            other.freed = true;
}

void Run::send(const std::vector<Word>& w) {
    need(w.size() >= 3, "send LABEL INLET [SELECTOR] ATOM...");
    zh::Box* b = box(w[1]);
    int32_t inlet = index_of(w[2], "the inlet");
    size_t first = 3;
    std::string selector;
    if (w.size() > 3 && w[3].kind == Word::Symbol) {
        selector = w[3].text;
        first = 4;
    }
    std::vector<Word> rest(w.begin() + static_cast<std::ptrdiff_t>(first), w.end());
    if (selector.empty()) {
        if (rest.empty())
            throw Fault("nothing to send");
        if (rest.size() == 1 && rest[0].is_number())
            selector = rest[0].kind == Word::Int ? "int" : "float";
        else if (rest.size() == 1 && rest[0].kind == Word::Object)
            selector = "obj";
        else
            selector = "list";
    }
    std::vector<t_atom> atoms;
    if (selector == "int" || selector == "float") {
        if (rest.size() != 1 || !rest[0].is_number())
            throw Fault(selector + " needs exactly one number");
        double v = rest[0].value;
        if (selector == "float") {
            atoms.push_back(zh::atom_float(static_cast<float>(v)));
        } else {
            double whole = std::trunc(v);
            if (whole < INT32_MIN || whole > INT32_MAX)
                throw Fault("int value out of range");
            atoms.push_back(zh::atom_int(static_cast<int32_t>(whole)));
        }
    } else {
        for (const Word& a : rest)
            atoms.push_back(a.atom());
    }
    std::string error;
    if (!zh::send(b, inlet, selector, atoms, &error))
        throw Fault("cannot send to '" + w[1].text + "': " + error);
}

void Run::matrix(const std::vector<Word>& w) {
    const char* usage = "matrix NAME ROWS COLS [fill V] [onset V] [duration V]";
    need(w.size() >= 4, usage);
    std::string name = symbol_of(w[1], "a matrix name");
    int32_t rows = index_of(w[2], "the row count");
    int32_t cols = index_of(w[3], "the column count");
    if (int64_t(rows) * cols > max_matrix_elements)
        throw Fault("matrix '" + name + "' is too large (at most " +
                    std::to_string(max_matrix_elements) + " elements)");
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
            throw Fault("unknown matrix option '" + key + "'");
    }
    fmat* m = zh::matrix_make(name, rows, cols);
    if (!m)
        throw Fault("cannot make matrix '" + name + "'");
    if (fill)
        std::fill(m->values, m->values + int64_t(rows) * cols, static_cast<float>(*fill));
    if (onset)
        m->onset = *onset;
    if (duration)
        m->duration = *duration;
}

void Run::signal(const std::vector<Word>& w) {
    need(w.size() >= 4, "signal LABEL INLET file PATH|sine HZ [AMP]|noise [AMP]|const V|ramp");
    zh::Box* b = box(w[1]);
    int32_t inlet = index_of(w[2], "the inlet");
    std::string source = symbol_of(w[3], "a signal source");
    zh::SignalFill fill;
    if (source == "file") {
        need(w.size() == 5, "signal LABEL INLET file PATH");
        auto samples = std::make_shared<const std::vector<float>>(
            read_first_channel(symbol_of(w[4], "a file name")));
        fill = [samples](float* out, int32_t n, int64_t first) {
            int64_t size = static_cast<int64_t>(samples->size());
            for (int32_t i = 0; i < n; ++i)
                out[i] = first + i < size ? (*samples)[static_cast<size_t>(first + i)] : 0.0f;
        };
    } else if (source == "sine") {
        need(w.size() == 5 || w.size() == 6, "signal LABEL INLET sine HZ [AMP]");
        double hz = number_of(w[4], "the frequency");
        double amp = w.size() == 6 ? number_of(w[5], "the amplitude") : 1.0;
        fill = [hz, amp](float* out, int32_t n, int64_t first) {
            const double two_pi = 6.283185307179586;
            double step = two_pi * hz / zh::sample_rate();
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(amp * std::sin(step * static_cast<double>(first + i)));
        };
    } else if (source == "noise") {
        need(w.size() == 4 || w.size() == 5, "signal LABEL INLET noise [AMP]");
        double amp = w.size() == 5 ? number_of(w[4], "the amplitude") : 1.0;
        fill = [amp](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(amp * noise_at(first + i));
        };
    } else if (source == "const") {
        need(w.size() == 5, "signal LABEL INLET const V");
        float v = static_cast<float>(number_of(w[4], "the value"));
        fill = [v](float* out, int32_t n, int64_t) { std::fill(out, out + n, v); };
    } else if (source == "ramp") {
        need(w.size() == 4, "signal LABEL INLET ramp");
        fill = [](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(first + i);
        };
    } else {
        throw Fault("unknown signal source '" + source + "' (file, sine, noise, const or ramp)");
    }
    std::string error;
    if (!zh::signal_source(b, inlet, std::move(fill), &error))
        throw Fault("cannot feed '" + w[1].text + "': " + error);
}

void Run::dsp(const std::vector<Word>& w) {
    const char* usage = "dsp on [sr HZ] [vs N] [io N] [sync 0/1] [override IO VS SR] | dsp off | "
                        "dsp none";
    need(w.size() >= 2, usage);
    const std::string& mode = w[1].text;
    if (mode == "off" || mode == "none") {
        need(w.size() == 2, usage);
        if (mode == "off")
            zh::dsp_off();
        else
            zh::dsp_none();
        return;
    }
    need(mode == "on", usage);
    zh::DspSettings s;
    for (size_t i = 2; i < w.size();) {
        const std::string& key = w[i].text;
        size_t values = key == "override" ? 3 : 1;
        need(i + values < w.size(), usage);
        const Word& v = w[i + 1];
        if (key == "sr")
            s.sample_rate = positive_of(v, "the sample rate");
        else if (key == "vs")
            s.vector_size = vector_size_of(v, "the vector size");
        else if (key == "io")
            s.io_vector_size = vector_size_of(v, "the I/O vector size");
        else if (key == "sync") {
            if (v.kind != Word::Int || (v.i != 0 && v.i != 1))
                throw Fault("sync must be 0 or 1, not '" + v.text + "'");
            s.synchronous = v.i;
        } else if (key == "override") {
            s.has_override = true;
            s.override_io_vector_size = vector_size_of(w[i + 1], "the override I/O vector size");
            s.override_vector_size = vector_size_of(w[i + 2], "the override vector size");
            s.override_sample_rate = number_of(w[i + 3], "the override sample rate");
            if (!(s.override_sample_rate > 0))
                throw Fault("the override sample rate must be above 0");
        } else
            throw Fault("unknown dsp option '" + key + "'");
        i += values + 1;
    }
    zh::dsp_on(s);
}

void Run::run(const std::vector<Word>& w) {
    need(w.size() == 3, "run N vectors | run T ms | run T s | run N samples");
    const std::string& unit = w[2].text;
    if (unit == "vectors") {
        zh::run_vectors(index_of(w[1], "the vector count"));
    } else if (unit == "samples") {
        int64_t n = index_of(w[1], "the sample count");
        int64_t vs = std::max(zh::vector_size(), 1);
        zh::run_vectors((n + vs - 1) / vs);
    } else if (unit == "ms") {
        zh::run_ms(non_negative_of(w[1], "the duration"));
    } else if (unit == "s") {
        zh::run_ms(non_negative_of(w[1], "the duration") * 1000.0);
    } else {
        throw Fault("unknown unit '" + unit + "' (vectors, samples, ms or s)");
    }
}

void Run::write(const std::vector<Word>& w) {
    need(w.size() >= 2, "write matrix NAME FILE");
    if (w[1].text != "matrix")
        throw Fault("unknown command 'write " + w[1].text + "'");
    need(w.size() == 4, "write matrix NAME FILE");
    fmat* m = matrix_of(w[2]);
    write_matrix(m, symbol_of(w[3], "a file name"), zh::sample_rate());
}

void Run::expect(const std::vector<Word>& w) {
    const char* usage = "expect matrix NAME ROW COL VALUE [TOL]";
    need(w.size() >= 2, usage);
    if (w[1].text != "matrix")
        throw Fault("unknown command 'expect " + w[1].text + "'");
    need(w.size() == 6 || w.size() == 7, usage);
    fmat* m = matrix_of(w[2]);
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
        fail("expected matrix " + w[2].text + "[" + std::to_string(row) + "," +
             std::to_string(col) + "] = " + float_text(expected) +
             (tolerance ? " within " + float_text(*tolerance) : std::string()) + ", found " +
             float_text(found));
}

void Run::expect_console(const std::string& text, bool wanted) {
    std::vector<std::string> lines = zh::console_take();
    window_.insert(window_.end(), lines.begin(), lines.end());
    bool found = std::find(window_.begin(), window_.end(), text) != window_.end();
    size_t seen = window_.size();
    window_.clear();
    if (wanted && !found)
        fail("expected console \"" + text + "\", found no such line among " + std::to_string(seen));
    else if (!wanted && found)
        fail("expected no console \"" + text + "\", found it");
}

} // namespace

Status Host::run_script(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot read the script\n", path.c_str());
        return status_fault;
    }
    zh::console_take(); // the window of console expectations starts here
    zh::Patcher* top = zh::patcher_new(nullptr);
    patchers_.push_back(top);
    Run run(path, top);
    return run.execute(in);
}

void Host::finish() {
    zh::set_realtime(false);
    zh::dsp_off();
    while (!patchers_.empty()) {
        zh::patcher_free(patchers_.back());
        patchers_.pop_back();
    }
}

} // namespace zebhost
