// The module's life in a process, watched from outside: a probe program links
// the library's code, records every load, lookup and release of the token
// module through the platform layer's loader table, and prints them.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "token/module_api.h"

namespace {

struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;

    // The lines that start with prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }

    // The line that starts with prefix (empty when none).
    std::string Line(const std::string& prefix) const {
        const auto found = Starting(prefix);
        return found.empty() ? std::string() : found.front();
    }

    // The lines after "main-end", i.e. what happened at exit.
    std::vector<std::string> AtExit() const {
        auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.compare(0, 8, "main-end") == 0;
        });
        std::vector<std::string> out;
        if (end != lines.end()) {
            for (auto l = end + 1; l != lines.end(); ++l) {
                if (l->compare(0, 8, "journal ") != 0) {
                    out.push_back(*l);
                }
            }
        }
        return out;
    }
};

ProbeRun RunProbe(const std::string& mode) {
    ProbeRun run;
    const ProgramResult result = RunProgram(MODULE_ORDER_PROBE_PATH, {}, {{"PROBE_MODE", mode}});
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        run.lines.push_back(line);
    }
    run.status = result.status;
    return run;
}

std::string Dump(const ProbeRun& run) {
    std::string text;
    for (const std::string& l : run.lines) {
        text += l + "\n";
    }
    return text;
}

const std::string kLoad = std::string("load ") + kTokenModuleName;

TEST(ModuleLifecycle, UnusedLibraryLoadsTwiceAndReleasesAuxHandleFirst) {
    const ProbeRun run = RunProbe("idle");
    ASSERT_EQ(0, run.status) << Dump(run);
    const std::vector<std::string> expected = {
        kLoad, kLoad,          // at load: two references, nothing looked up
        "main journal=0",      // no module call at load
        "main-end journal=0",
        "free #2 journal=0",   // at unload: AuxListModule, then FunctionListModule,
        "free #1 journal=0",   // and no module call
    };
    EXPECT_EQ(expected, run.lines);
}

TEST(ModuleLifecycle, ModuleIsReleasedAfterObjectsMadeOnFirstUse) {
    const ProbeRun run = RunProbe("use");
    ASSERT_EQ(0, run.status) << Dump(run);
    ASSERT_EQ(kLoad, run.lines.at(0)) << Dump(run);
    ASSERT_EQ(kLoad, run.lines.at(1)) << Dump(run);
    EXPECT_EQ("main journal=0", run.lines.at(2));
    EXPECT_EQ("label C&Cert0", run.Line("label"));
    EXPECT_EQ("aux ok", run.Line("aux"));
    EXPECT_EQ("session ok", run.Line("session"));
    // Each table is looked up once, each in its own reference.
    EXPECT_EQ((std::vector<std::string>{"find #2 C_GetAuxFunctionList",
                                        "find #1 C_GetFunctionList"}),
              run.Starting("find"));

    // At exit: the session kept by a static made after the marker closes
    // first, then the marker (registered before the library's first-use
    // objects were made, so it runs after they are destroyed), then the two
    // releases. No module call after the session was closed: no C_Finalize.
    const std::vector<std::string> atExit = run.AtExit();
    ASSERT_EQ(4u, atExit.size()) << Dump(run);
    EXPECT_EQ(0u, atExit[0].rfind("session-closed ", 0)) << Dump(run);
    const std::string journal = atExit[0].substr(std::string("session-closed ").size());
    EXPECT_EQ("marker " + journal, atExit[1]);
    EXPECT_EQ("free #2 " + journal, atExit[2]);
    EXPECT_EQ("free #1 " + journal, atExit[3]);

    const std::string calls = run.Line("journal ");
    EXPECT_EQ("journal C_GetAuxFunctionList,C_GetFunctionList,C_Initialize,C_OpenSession", calls);
}

TEST(ModuleLifecycle, FailedInitializeIsRetriedOnNextUse) {
    const ProbeRun run = RunProbe("init-retry");
    ASSERT_EQ(0, run.status) << Dump(run);
    // The first operation fails with the module's value (not in the result
    // table, so unchanged); the second looks the list up again, initialises
    // the module and goes on; later uses reuse the list.
    EXPECT_EQ("first-frame 0x30", run.Line("first-frame"));
    EXPECT_EQ("second-frame 0x0", run.Line("second-frame"));
    EXPECT_EQ("third-list ok", run.Line("third-list"));
    EXPECT_EQ(2u, run.Starting("find #1 C_GetFunctionList").size()) << Dump(run);
    EXPECT_EQ(
        "journal C_GetFunctionList,C_Initialize,C_GetFunctionList,C_Initialize,"
        "C_OpenSession,C_CloseSession",
        run.Line("journal "));
}

TEST(ModuleLifecycle, ModuleInitialisedByTheHostIsUsedAsItIs) {
    const ProbeRun run = RunProbe("host-init");
    ASSERT_EQ(0, run.status) << Dump(run);
    EXPECT_EQ("host-init 0", run.Line("host-init"));
    EXPECT_EQ("frame 0x0", run.Line("frame"));
}

TEST(ModuleLifecycle, RacingFirstUsesMakeEachTableOnce) {
    const ProbeRun run = RunProbe("race");
    ASSERT_EQ(0, run.status) << Dump(run);
    EXPECT_EQ("same yes", run.Line("same"));
    EXPECT_EQ(1u, run.Starting("find #1 C_GetFunctionList").size()) << Dump(run);
    EXPECT_EQ(1u, run.Starting("find #2 C_GetAuxFunctionList").size()) << Dump(run);
    // One C_Initialize; every thread asks for the PKCS#11 list first.
    EXPECT_EQ("journal C_GetFunctionList,C_Initialize,C_GetAuxFunctionList",
              run.Line("journal "));
}

TEST(ModuleLifecycle, MissingModuleFailsEveryUseWithItsOwnValue) {
    const ProbeRun run = RunProbe("missing");
    ASSERT_EQ(0, run.status) << Dump(run);
    // Both uses fail the same clear way, through the frame and directly.
    EXPECT_EQ((std::vector<std::string>{"frame 0x80005100", "frame 0x80005100"}),
              run.Starting("frame"));
    EXPECT_EQ((std::vector<std::string>{"list threw 0x80005100", "list threw 0x80005100"}),
              run.Starting("list"));
    EXPECT_EQ((std::vector<std::string>{"aux threw 0x80005100", "aux threw 0x80005100"}),
              run.Starting("aux"));
    EXPECT_TRUE(run.Starting("find").empty()) << Dump(run);
    EXPECT_TRUE(run.Starting("free").empty()) << Dump(run);
}

TEST(ModuleLifecycle, MissingAuxEntryFailsOnlyTheAuxTable) {
    const ProbeRun run = RunProbe("no-aux-entry");
    ASSERT_EQ(0, run.status) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"frame 0x0", "frame 0x0"}), run.Starting("frame"));
    EXPECT_EQ((std::vector<std::string>{"aux threw 0x80005100", "aux threw 0x80005100"}),
              run.Starting("aux"));
    // The failed lookup is tried again on the next use.
    EXPECT_EQ(2u, run.Starting("find #2 C_GetAuxFunctionList").size()) << Dump(run);
    const std::vector<std::string> frees = run.Starting("free");
    ASSERT_EQ(2u, frees.size()) << Dump(run);
    EXPECT_EQ(0u, frees[0].rfind("free #2 ", 0));
    EXPECT_EQ(0u, frees[1].rfind("free #1 ", 0));
}

}  // namespace
