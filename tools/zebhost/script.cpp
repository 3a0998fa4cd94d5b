// The script interpreter: reads a script line by line and runs each command
// from the command table.
#include "script.h"

#include <cstdio>
#include <fstream>

#include "interp.h"

namespace zebhost {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"object", command_object, "object LABEL CLASS ARG... [@ATTR VALUE...]"},
        {"patcher", command_patcher, "patcher LABEL ... end"},
        {"end", command_end, "end"},
        {"connect", command_connect, "connect A OUTLET B INLET"},
        {"free", command_free, "free LABEL"},
        {"send", command_send, "send LABEL INLET [SELECTOR] ATOM..."},
        {"matrix", command_matrix, "matrix NAME ROWS COLS [fill V] [onset V] [duration V]"},
        {"signal", command_signal,
         "signal LABEL INLET file PATH|sine HZ [AMP]|noise [AMP]|const V|ramp"},
        {"dsp", command_dsp,
         "dsp on [sr HZ] [vs N] [io N] [sync 0/1] [override IO VS SR] | dsp off | dsp none"},
        {"run", command_run, "run N vectors | run T ms | run T s | run N samples"},
        {"info", command_info, "info delayline NAME [in LABEL]"},
        {"write", command_write,
         "write matrix NAME FILE | write delayline NAME FILE [ring] [in LABEL]"},
        {"expect", command_expect,
         "expect console TEXT | expect no console TEXT | expect matrix NAME ROW COL VALUE [TOL] | "
         "expect delayline NAME FIELD VALUE [in LABEL]"},
    };
    return table;
}

void Script::report(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line_, text.c_str());
}

void Script::fail(const std::string& text) {
    report(text);
    expect_failed_ = true;
}

Status Script::execute(std::istream& in) {
    std::string text;
    while (std::getline(in, text)) {
        ++line_;
        text = trim(text);
        if (text.empty() || text[0] == '#')
            continue;
        try {
            command(text);
        } catch (const std::exception& e) {
            report(e.what());
            return status_fault;
        }
    }
    if (!stack.empty()) {
        line_ = stack.back().line;
        report("patcher '" + stack.back().label + "' has no 'end'");
        return status_fault;
    }
    return expect_failed_ ? status_expect_failed : status_ok;
}

void Script::command(const std::string& line) {
    if (expect_console_line(*this, line))
        return;
    std::vector<Word> w = split_words(line);
    const std::string& name = w[0].text;
    if (w[0].kind == Word::Symbol)
        for (const Command& c : commands())
            if (name == c.name) {
                c.run(*this, w);
                return;
            }
    throw Fault("unknown command '" + name + "'");
}

std::string Script::new_label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    if (labels.count(name))
        throw Fault("duplicate label '" + name + "'");
    return name;
}

Label& Script::label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    auto it = labels.find(name);
    if (it == labels.end())
        throw Fault("unknown label '" + name + "'");
    if (it->second.freed)
        throw Fault("'" + name + "' has been freed");
    return it->second;
}

zh::Box* Script::box(const Word& w) {
    Label& l = label(w);
    if (!l.box)
        throw Fault("'" + w.text + "' is a patcher, not an object");
    return l.box;
}

fmat* Script::matrix_of(const Word& w) {
    std::string name = symbol_of(w, "a matrix name");
    fmat* m = zh::matrix(name);
    if (!m)
        throw Fault("unknown matrix '" + name + "'");
    return m;
}

bool Script::inside(const std::string& name, const std::string& patcher_label) {
    for (std::string p = labels[name].parent; !p.empty(); p = labels[p].parent)
        if (p == patcher_label)
            return true;
    return false;
}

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
    Script script(path, top);
    return script.execute(in);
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
