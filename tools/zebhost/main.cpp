// zebhost: runs patch scripts with the plug-ins, or prints a class's help.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "host/embed.h"
#include "script.h"

namespace {

const char usage_text[] = "usage: zebhost [--path DIR]... [--realtime] SCRIPT...\n"
                          "       zebhost [--path DIR]... help CLASS\n";

int usage_error(const char* detail) {
    std::fprintf(stderr, "zebhost: %s\n%s", detail, usage_text);
    return zebhost::status_fault;
}

int help(const std::string& class_name) {
    // Only the help text goes to stdout; the plug-in's start-up lines would
    // get in its way.
    zh::console_set_echo(false);
    std::string error;
    if (!zh::load_class(class_name, &error)) {
        for (const std::string& line : zh::console_take())
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "zebhost: no class '%s': %s\n", class_name.c_str(), error.c_str());
        return zebhost::status_fault;
    }
    std::vector<std::string> lines;
    if (!zh::class_help(class_name, &lines)) {
        std::fprintf(stderr, "zebhost: class '%s' declares no help\n", class_name.c_str());
        return zebhost::status_fault;
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    return zebhost::status_ok;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // "\n" stays "\n": the console and the faults read the same bytes on
    // every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool realtime = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--path") {
            if (++i == argc)
                return usage_error("--path needs a directory");
            zh::add_plugin_path(argv[i]);
        } else if (arg.rfind("--path=", 0) == 0) {
            zh::add_plugin_path(arg.substr(7));
        } else if (arg == "--realtime") {
            realtime = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return zebhost::status_ok;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(("unknown option '" + arg + "'").c_str());
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return usage_error("no script given");
    if (words[0] == "help") {
        if (words.size() != 2)
            return usage_error("help needs one class name");
        return help(words[1]);
    }

    zh::set_realtime(realtime);
    zebhost::Host host;
    int status = zebhost::status_ok;
    for (const std::string& script : words) {
        zebhost::Status s = host.run_script(script);
        status = std::max(status, static_cast<int>(s));
        if (s == zebhost::status_fault)
            break;
    }
    host.finish();
    std::fflush(stdout);
    return status;
}
