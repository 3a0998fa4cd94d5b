// What zebhost adds to the plug-ins' errors so that they say what to do,
// and the warning for generators whose package clock runs at a rate of the
// past. The objects' own texts stay as they are.
#include <optional>

#include "interp.h"

namespace zebhost {
namespace {

constexpr const char dline_class[] = "zeb.dline~";
constexpr const char gen_class[] = "zeb.gen=";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The live zeb.dline~ that was made with the name, other than `self`: one of
// the same patcher first.
const std::pair<const std::string, Label>* name_holder(const Script& s, const std::string& self,
                                                       const std::string& name) {
    auto me = s.labels.find(self);
    const std::pair<const std::string, Label>* found = nullptr;
    for (const auto& entry : s.labels) {
        const Label& l = entry.second;
        if (entry.first == self || l.freed || l.class_name != dline_class || l.args.empty() ||
            l.args[0].kind != Word::Symbol || l.args[0].text != name)
            continue;
        const bool same_patcher = me != s.labels.end() && l.parent == me->second.parent;
        if (!found || (same_patcher && found->second.parent != me->second.parent) ||
            (same_patcher == (found->second.parent == me->second.parent) &&
             l.line < found->second.line))
            found = &entry;
    }
    return found;
}

// The rate the package clock counts at, as far as zebhost can tell: set up
// from the DSP state when the first plug-in of the package loads, reset by
// every zeb.dline~ at "dsp on". Once per process, as the package record.
std::optional<double> package_clock_rate;
// Without a DSP state the package reads a rate of 1 (after "dsp none").
bool dsp_bound = true;

bool is_package_class(const std::string& class_name) {
    return class_name.rfind("zeb.", 0) == 0 || class_name.rfind("zebex.", 0) == 0;
}

bool has_live(const Script& s, const char* class_name) {
    for (const auto& [name, l] : s.labels)
        if (!l.freed && l.class_name == class_name)
            return true;
    return false;
}

} // namespace

std::string error_lesson(const Script& s, const std::string& label, const std::string& text) {
    if (text.rfind(std::string(gen_class) + ": unknown generator type: ", 0) == 0)
        return " (the types are cosine and sine)";
    const std::string in_use = "' is already in use";
    const std::string prefix = std::string(dline_class) + ": name '";
    if (text.rfind(prefix, 0) == 0 && ends_with(text, in_use)) {
        const std::string name =
            text.substr(prefix.size(), text.size() - prefix.size() - in_use.size());
        const auto* holder = name_holder(s, label, name);
        if (!holder)
            return std::string();
        return " (box '" + holder->first + "', made at " + s.file() + ":" +
               std::to_string(holder->second.line) + ", holds it: give this one another name)";
    }
    if (text == std::string(dline_class) + ": no delay line defined") {
        auto it = s.labels.find(label);
        const std::string shown = label.empty() ? "LABEL" : label;
        std::string why;
        if (it != s.labels.end() && !it->second.args.empty())
            why = "'" + it->second.args[0].text + "' is no name: ";
        return " (" + why +
               "zeb.dline~ records into the delay line its first argument names: " + "object " +
               shown + " zeb.dline~ NAME [MS])";
    }
    return std::string();
}

void note_box_made(Script&, const std::string& class_name) {
    if (!package_clock_rate && is_package_class(class_name))
        package_clock_rate = dsp_bound ? embed::sample_rate() : 1.0;
}

void note_dsp_bound(bool bound) {
    dsp_bound = bound;
}

void check_generator_clock(Script& s) {
    const double rate = embed::sample_rate();
    if (has_live(s, dline_class)) {
        package_clock_rate = rate;
        return;
    }
    if (!package_clock_rate || *package_clock_rate == rate || !has_live(s, gen_class))
        return;
    embed::console_post("warning: dsp on at " + float_text(rate) +
                        " Hz, but the package clock still counts at " +
                        float_text(*package_clock_rate) +
                        " Hz: no zeb.dline~ resets it, so the generators' continuous phase runs "
                        "at the wrong speed (add a zeb.dline~ to the patch, or make the generators "
                        "after the dsp on whose rate they run at)");
}

} // namespace zebhost
