// Plug-in loader: finds "<class><suffix>" on the search path, loads it and
// runs its main once, the way the host loads externals lazily by class name.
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

namespace zh {
namespace {

using entry_routine = int (*)(void);

struct Loader {
    std::recursive_mutex mutex; // recursive: a plug-in's main may make boxes of other classes
    std::vector<std::string> paths;
    std::map<std::string, std::string> failed; // class -> reason; main never runs twice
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

// Opens the module and finds its entry; never closes it, since classes and
// clocks keep pointers into its code.
entry_routine open_module(const std::string& file, std::string* why) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module) {
        *why = "cannot load '" + file + "' (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<entry_routine>(GetProcAddress(module, "main"));
#else
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        *why = "cannot load '" + file + "': " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    auto entry = reinterpret_cast<entry_routine>(dlsym(module, "main"));
#endif
    if (!entry)
        *why = "'" + file + "' has no entry routine 'main'";
    return entry;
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
#if defined(_WIN32)
    return ".mxe";
#else
    return ".so";
#endif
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

    entry_routine entry = open_module(file, &why);
    if (entry) {
        sim_load_begin(sym);
        int result = entry();
        sim_load_end();
        if (result == 0)
            why = "the set-up of '" + file + "' failed (main returned 0)";
        else if (!sim_class_find(sym))
            why = "'" + file + "' defines no class '" + name + "'";
        else
            return true;
    }
    loader().failed[name] = why;
    if (error)
        *error = why;
    return false;
}

namespace detail {

void install_class_loader() {
    sim_set_class_loader(class_loader_hook);
}

} // namespace detail
} // namespace zh
