// Plug-in loader: finds "<class><suffix>" on the search path, loads it and
// runs its main once, the way the host loads externals lazily by class name.
#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "internal.h"

#ifndef ZEB_PLUGIN_DIR
#define ZEB_PLUGIN_DIR ""
#endif
#ifndef ZEB_PLUGIN_SUFFIX
#error "the build gives the plug-in suffix"
#endif

namespace embed {
namespace {

using entry_routine = int (*)(void);

// A plug-in file, opened once and never closed: classes and clocks keep
// pointers into its code.
struct Module {
#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    void* symbol(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(handle, name));
#else
        return dlsym(handle, name);
#endif
    }
};

struct Loader {
    std::recursive_mutex mutex; // recursive: a plug-in's main may make boxes of other classes
    std::vector<std::string> paths;
    std::map<std::string, std::string> failed; // class -> reason; main never runs twice
    std::map<std::string, Module> modules;     // class -> the file loaded for it
};

Loader& loader() {
    static auto* l = new Loader; // never destroyed: plug-ins stay loaded until exit
    return *l;
}

// Names come from scripts and messages: nothing in them may lead the search
// outside the directories of the path.
bool check_name(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "empty class name";
        return false;
    }
    if (name[0] == '.') {
        *why = "invalid class name '" + name + "': it may not begin with '.'";
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            *why = "invalid class name '" + std::string(name.c_str()) +
                   "': it may not contain '/', '\\' or NUL";
            return false;
        }
    }
    return true;
}

std::vector<std::string> search_path() {
    std::vector<std::string> dirs = loader().paths;
    if (ZEB_PLUGIN_DIR[0] != '\0')
        dirs.push_back(ZEB_PLUGIN_DIR);
    return dirs;
}

bool open_module(const std::string& file, Module* m, std::string* why) {
#if defined(_WIN32)
    m->handle = LoadLibraryA(file.c_str());
    if (!m->handle) {
        *why = "cannot load '" + file + "' (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
#else
    m->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->handle) {
        const char* reason = dlerror();
        *why = "cannot load '" + file + "': " + (reason ? reason : "unknown reason");
        return false;
    }
#endif
    return true;
}

// The reason of a failure is not kept: box_new asks load_class again, which
// answers from the record of failures without running anything twice.
int32_t class_loader_hook(t_symbol* name) {
    return load_class(name->s_name, nullptr) ? 1 : 0;
}

} // namespace

void add_plugin_path(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(loader().mutex);
    loader().paths.push_back(dir);
}

void clear_plugin_paths() {
    std::lock_guard<std::recursive_mutex> lock(loader().mutex);
    loader().paths.clear();
}

const char* plugin_suffix() {
    return ZEB_PLUGIN_SUFFIX;
}

bool load_class(const std::string& name, std::string* error) {
    detail::ensure_init();
    std::string why;
    if (!check_name(name, &why)) {
        if (error)
            *error = why;
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(loader().mutex);
    t_symbol* sym = gensym(name.c_str());
    if (sim_class_find(sym))
        return true;
    auto failed = loader().failed.find(name);
    if (failed != loader().failed.end()) {
        if (error)
            *error = failed->second;
        return false;
    }

    std::string file_name = name + plugin_suffix();
    std::string file;
    std::vector<std::string> dirs = search_path();
    for (const std::string& dir : dirs) {
        // Joined as text: a path operator would let a name with a drive
        // ("C:x") replace the directory on Windows.
        std::string candidate = dir.empty() ? file_name : dir + "/" + file_name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            file = candidate;
            break;
        }
    }
    if (file.empty()) {
        why = "no plug-in '" + file_name + "' in the search path (";
        for (size_t i = 0; i < dirs.size(); ++i)
            why += (i ? ", " : "") + dirs[i];
        why += ")";
        if (error)
            *error = why;
        return false;
    }

    Module module;
    if (open_module(file, &module, &why)) {
        loader().modules[name] = module;
        auto entry = reinterpret_cast<entry_routine>(module.symbol("main"));
        if (!entry) {
            why = "'" + file + "' has no entry routine 'main'";
        } else {
            sim_load_begin(sym);
            int result = entry();
            // A refused set-up leaves no class behind: nothing of it can be made.
            sim_load_end(result != 0);
            if (result == 0)
                why = "the set-up of '" + file + "' failed (main returned 0)";
            else if (!sim_class_find(sym))
                why = "'" + file + "' defines no class '" + name + "'";
            else
                return true;
        }
    }
    loader().failed[name] = why;
    if (error)
        *error = why;
    return false;
}

void* plugin_symbol(const std::string& class_name, const char* symbol) {
    std::lock_guard<std::recursive_mutex> lock(loader().mutex);
    auto it = loader().modules.find(class_name);
    return it == loader().modules.end() || !symbol ? nullptr : it->second.symbol(symbol);
}

std::vector<std::string> available_classes() {
    detail::ensure_init();
    std::vector<std::string> names{"print"};
    std::lock_guard<std::recursive_mutex> lock(loader().mutex);
    const std::string suffix = plugin_suffix();
    for (const std::string& dir : search_path()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::string file = it->path().filename().string();
            std::string why;
            if (file.size() > suffix.size() &&
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                check_name(file.substr(0, file.size() - suffix.size()), &why))
                names.push_back(file.substr(0, file.size() - suffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool class_help(const std::string& class_name, std::vector<std::string>* lines) {
    detail::ensure_init();
    if (class_name == "print") {
        if (lines)
            *lines = detail::print_help();
        return true;
    }
    sim_binbuf* text = sim_binbuf_new();
    bool declared = kmrsim_class_help(gensym(class_name.c_str()), text) != 0;
    if (declared && lines) {
        std::string all = sim_binbuf_text(text);
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            lines->push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    sim_binbuf_free(text);
    return declared;
}

namespace detail {

void install_class_loader() {
    sim_set_class_loader(class_loader_hook);
}

} // namespace detail
} // namespace embed
