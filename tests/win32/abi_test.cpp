// What only the 32-bit Windows build shows: the 6-byte packed atom and the
// 16-bit counts as host and plug-in see them, plug-ins whose static
// constructors run once although MinGW calls __main from every function
// named main, and the entry routine that turns off per-thread notifications.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "embed/embed.h"

namespace {

using Lines = std::vector<std::string>;

class Win32 : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool once = [] {
            embed::console_set_echo(false);
            embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
            return true;
        }();
        (void)once;
        embed::console_take();
    }
    embed::Box* probe() {
        std::string error;
        embed::Box* b = embed::box_new(embed::root(), "zebwin32.probe", {}, &error);
        EXPECT_TRUE(b) << error;
        return b;
    }
};

// The loader's record of a module, as 32-bit Windows (and wine) lay it out.
struct ldr_entry {
    LIST_ENTRY in_load_order;
    LIST_ENTRY in_memory_order;
    LIST_ENTRY in_init_order;
    void* dll_base;
    void* entry_point;
    ULONG image_size;
    UNICODE_STRING full_name;
    UNICODE_STRING base_name;
    ULONG flags;
};
static_assert(offsetof(ldr_entry, flags) == 0x34, "the 32-bit loader record");
constexpr ULONG ldr_no_thread_calls = 0x00040000; // set by DisableThreadLibraryCalls

const ldr_entry* loader_record(HMODULE module) {
    PEB* peb;
    asm("movl %%fs:0x30, %0" : "=r"(peb)); // the thread block's pointer to the process block
    LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* e = head->Flink; e != head; e = e->Flink) {
        const ldr_entry* entry = CONTAINING_RECORD(e, ldr_entry, in_memory_order);
        if (entry->dll_base == module)
            return entry;
    }
    return nullptr;
}

} // namespace

TEST(Win32Abi, AtomsArePackedInSixBytesAndCountsHaveSixteenBits) {
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(t_word), 4u);
    EXPECT_EQ(sizeof(t_atom), 6u);
    EXPECT_EQ(offsetof(t_atom, a_w), 2u);
    t_atom list[3];
    EXPECT_EQ(reinterpret_cast<char*>(&list[2]) - reinterpret_cast<char*>(&list[0]), 12);
    EXPECT_EQ(sizeof(short), 2u);
    EXPECT_TRUE((std::is_same_v<t_newmethod, void* (*)(t_symbol*, short, t_atom*)>));
    EXPECT_TRUE((std::is_same_v<hxs_method, int32_t (*)(void*, t_symbol*, short, t_atom*)>));
    EXPECT_TRUE((std::is_same_v<t_dspmethod, void (*)(void*, t_signal**, short*)>));
}

// The atoms that the host packs are the ones the plug-in reads, up to the
// longest list a 16-bit count holds; a longer one is refused.
TEST_F(Win32, HostAndPluginReadTheSameAtoms) {
    embed::Box* b = probe();
    ASSERT_TRUE(b);
    std::string error;
    ASSERT_TRUE(embed::send(b, 0, "atoms",
                            {embed::atom_int(INT32_MIN), embed::atom_float(0.1f),
                             embed::atom_symbol("word"), embed::atom_int(INT32_MAX)},
                            &error))
        << error;
    EXPECT_EQ(embed::console_take(),
              (Lines{"probe: main, constructors 1", "probe: 4 atoms 6 bytes apart",
                     "probe: int -2147483648", "probe: float 0.100000001", "probe: symbol word",
                     "probe: int 2147483647"}));

    std::vector<t_atom> longest;
    for (int32_t i = 0; i < 32767; ++i)
        longest.push_back(embed::atom_int(i + 1));
    ASSERT_TRUE(embed::send(b, 0, "atoms", longest, &error)) << error;
    EXPECT_EQ(embed::console_take(),
              (Lines{"probe: 32767 atoms 6 bytes apart", "probe: int 1", "probe: int 32767"}));
    longest.push_back(embed::atom_int(0));
    EXPECT_FALSE(embed::send(b, 0, "atoms", longest, &error));
    EXPECT_NE(error.find("too many atoms"), std::string::npos) << error;
    EXPECT_TRUE(embed::console_take().empty());
    embed::box_free(b);
}

TEST_F(Win32, StaticConstructorsOfAPluginRunOnce) {
    embed::Box* b = probe();
    ASSERT_TRUE(b);
    std::string error;
    ASSERT_TRUE(embed::send(b, 0, "constructors", {}, &error)) << error;
    EXPECT_EQ(embed::console_take(),
              (Lines{"probe: main, constructors 1", "probe: constructors 1"}));
    embed::box_free(b);
}

// The plug-ins' entry routine (core/dllmain_win32.cpp) in a DLL of its own,
// built without the MinGW runtime: the runtime gives every DLL it is linked
// into a static TLS directory (for its per-thread callbacks), and
// DisableThreadLibraryCalls refuses such a DLL, so in the plug-ins the call
// changes nothing. Here it succeeds: the loader marks the module. Then the
// routine answers 1 to every reason.
TEST(Win32EntryRoutine, TurnsOffThreadNotificationsAndAlwaysSucceeds) {
    const std::string file = std::string(ZEB_TEST_PLUGIN_DIR) + "/zebwin32_dllmain.dll";
    HMODULE module = LoadLibraryA(file.c_str());
    ASSERT_NE(module, nullptr) << file << ": error " << GetLastError();
    const ldr_entry* entry = loader_record(module);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->flags & ldr_no_thread_calls, 0u);
    auto routine = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(entry->entry_point);
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                             DLL_PROCESS_DETACH, 7};
    for (DWORD reason : reasons)
        EXPECT_EQ(routine(module, reason, nullptr), TRUE) << "reason " << reason;

    // The runtime's own entry routine in MaxAPI.dll asks for nothing.
    const ldr_entry* host = loader_record(GetModuleHandleA("MaxAPI.dll"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->flags & ldr_no_thread_calls, 0u);
}
