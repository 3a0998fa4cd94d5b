// The caps for untrusted scripts hold inside repeat blocks too: the count of
// repetitions in the whole script, nested ones included, and the length of
// a run, which a block prepares once.
#include <gtest/gtest.h>

#include <sstream>

#include "embed/embed.h"
#include "script.h"

namespace {

zebhost::Status run(const std::string& text) {
    zebhost::Options options;
    options.files = false;
    options.reports = false;
    options.max_run_vectors = 256;
    options.max_repetitions = 256;
    std::istringstream in(text);
    zebhost::Host host(options);
    const zebhost::Status status = host.run_stream("limits", in);
    host.finish();
    return status;
}

TEST(ScriptLimits, RepeatBlocksAndRunsStayCapped) {
    struct Case {
        const char* what;
        const char* script;
        zebhost::Status status;
    } cases[] = {
        {"within the cap", "repeat 256\nrun 1 vectors\nend\n", zebhost::status_ok},
        {"one repetition too many", "repeat 257\nend\n", zebhost::status_fault},
        {"nested blocks count each time", "repeat 20\nrepeat 20\nend\nend\n",
         zebhost::status_fault},
        {"a run in a block", "repeat 2\nrun 256 vectors\nend\n", zebhost::status_ok},
        {"a run too long in a block", "repeat 2\nrun 257 vectors\nend\n", zebhost::status_fault},
        {"in other units", "repeat 2\nrun 1 s\nend\n", zebhost::status_fault},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.script), c.status) << c.what;
}

} // namespace
