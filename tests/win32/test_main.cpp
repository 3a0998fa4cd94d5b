// The main of every test program of the Windows build. GoogleTest gives each
// thread that reports a result a watcher thread, which waits for that thread
// to end; the main thread's watcher would still be waiting when the process
// ends, and under load wine's loader dies of a segmentation fault while it
// kills a thread blocked so (after the program has passed). So the tests run
// on a thread of their own, whose end lets its watcher go, and main returns
// once every other thread of the process has ended.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace {

struct run {
    int argc;
    char** argv;
};

DWORD WINAPI run_tests(void* param) {
    run* r = static_cast<run*>(param);
    testing::InitGoogleTest(&r->argc, r->argv);
    return static_cast<DWORD>(RUN_ALL_TESTS());
}

int other_threads() {
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int n = 0;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t))
        if (t.th32OwnerProcessID == process && t.th32ThreadID != self)
            n++;
    CloseHandle(snapshot);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    run r{argc, argv};
    // stack size 0: the program's own, as the main thread has
    HANDLE tests = CreateThread(nullptr, 0, run_tests, &r, 0, nullptr);
    if (!tests)
        return 1;
    WaitForSingleObject(tests, INFINITE);
    DWORD status = 1;
    GetExitCodeThread(tests, &status);
    CloseHandle(tests);
    // a thread a test left running ends the wait after 10 s
    const ULONGLONG until = GetTickCount64() + 10000;
    while (other_threads() > 0 && GetTickCount64() < until)
        Sleep(1);
    return static_cast<int>(status);
}
