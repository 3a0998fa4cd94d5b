// Library set-up, exported values, package data, host time and random bits.
#include <atomic>
#include <map>
#include <mutex>

#include "kmrlib_internal.h"

namespace {

// Declaration types: classes that no object is ever made of.
hxs_class varargs_pseudoclass = {nullptr, 0, nullptr, nullptr};
hxs_class signal_pseudoclass = {nullptr, 0, nullptr, nullptr};
hxs_class symbol_pseudoclass = {nullptr, 0, nullptr, nullptr};
hxs_class void_pseudoclass = {nullptr, 0, nullptr, nullptr};

// Two distinct empty atoms: hxs_null clears a name, hxs_nix marks "no default".
t_atom null_atom = {ATOM_NONE, {0}};
t_atom nix_atom = {ATOM_NONE, {0}};

std::atomic<int32_t> init_failure{0};

struct package_block {
    void* block;
    size_t size;
};

std::recursive_mutex& package_lock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::map<t_symbol*, package_block>& package_blocks() {
    static auto* m = new std::map<t_symbol*, package_block>;
    return *m;
}

// The generator's state; one atomic add per draw keeps it lock-free.
std::atomic<uint64_t> random_state{0x2545f4914f6cdd1dull};

void set_exports() {
    varargs_pseudoclass.name = gensym("varargs");
    signal_pseudoclass.name = gensym("signal");
    symbol_pseudoclass.name = gensym("symbol");
    void_pseudoclass.name = gensym("void");
    hxs_s_local = gensym("local");
    hxs_s_global = gensym("global");
    hxs_s_read = gensym("read");
    hxs_s_write = gensym("write");
    kmr::cubic_table_fill();
    kmr::install_matrix_classes();
    kmr::set_selectors();
}

// Plug-ins read the exported values in their main, so they are set at load,
// once: a plug-in may load while another one's clock task reads the tables.
__attribute__((constructor)) void kmrlib_load() {
    set_exports();
}

} // namespace

extern "C" {

KMRAPI hxs_class* kmrext_pseudoclass_varargs = &varargs_pseudoclass;
KMRAPI hxs_class* kmrext_pseudoclass_signal = &signal_pseudoclass;
KMRAPI hxs_class* hxs_symbol_class = &symbol_pseudoclass;
KMRAPI hxs_class* hxs_void_class = &void_pseudoclass;

KMRAPI t_symbol* hxs_s_local = nullptr;
KMRAPI t_symbol* hxs_s_global = nullptr;
KMRAPI t_symbol* hxs_s_read = nullptr;
KMRAPI t_symbol* hxs_s_write = nullptr;
KMRAPI t_atom* hxs_null = &null_atom;
KMRAPI t_atom* hxs_nix = &nix_atom;

KMRAPI extern const char kmr_str_obj[] = "obj";
KMRAPI extern const char kmr_str_restore_kmr[] = "kmr_restore";
KMRAPI extern const char kmr_str_restore_scope[] = "kmr_restore_scope";
KMRAPI extern const char kmr_str_restore_absargs[] = "kmr_restore_absargs";
KMRAPI extern const char kmr_str_redefine[] = "kmr_redefine";

KMRAPI int32_t kmrlib_init(int32_t major, int32_t minor) {
    if (init_failure.load())
        return 0;
    // This is version 2.2: it serves every request up to 2.2.
    if (major > 2 || (major == 2 && minor > 2))
        return 0;
    return 1;
}

KMRAPI void maxext_setup_failed(void) {
    post("kmrlib: set-up failed");
}

KMRAPI void kmrsim_set_init_failure(int32_t fail) {
    init_failure.store(fail ? 1 : 0);
}

KMRAPI void* kmrext_package_data(t_symbol* name, void (*init)(void* block), size_t size) {
    if (!name) {
        kmrext_error(nullptr, "package data without a name");
        return nullptr;
    }
    // Recursive: the init callback may call kmrlib, even for other package data.
    std::lock_guard<std::recursive_mutex> guard(package_lock());
    auto& blocks = package_blocks();
    auto it = blocks.find(name);
    if (it != blocks.end()) {
        if (size > it->second.size) {
            kmrext_error(nullptr, "package data '%s' holds %llu bytes, %llu asked for",
                         name->s_name, (unsigned long long)it->second.size,
                         (unsigned long long)size);
            return nullptr;
        }
        return it->second.block;
    }
    // Not cleared: the init callback sets the record up.
    void* block = sysmem_newptr(size ? size : 1);
    if (!block) {
        kmrext_error(nullptr, "no memory for package data '%s'", name->s_name);
        return nullptr;
    }
    blocks[name] = package_block{block, size};
    if (init)
        init(block);
    return block;
}

KMRAPI double kmrrte_get_time(void) {
    return sim_time_ms();
}

KMRAPI uint32_t hxs_random(void) {
    // splitmix64: a Weyl sequence through a mixing function.
    uint64_t z = random_state.fetch_add(0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (uint32_t)(z >> 32);
}

} // extern "C"
