// A small program that links the library's code and reports, line by line on
// its standard output, how the library loads, looks up and releases the token
// module while the program starts, runs and exits. A recording loader table is
// put in place before the library's own initialisers run. The platform tests
// run it and check the lines.
//
// PROBE_MODE selects what the program does:
//   idle         nothing of the library is used
//   use          the objects made on first use are made, a session is opened
//   init-retry   the module's first C_Initialize fails, then the list is asked again
//   host-init    the host initialised the module itself before the library used it
//   missing      the module cannot be loaded
//   no-aux-entry the module lacks C_GetAuxFunctionList
//   race         several threads reach both tables at once on first use
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/api_context.h"
#include "device/api_frame.h"
#include "device/ck_error_map.h"
#include "platform/module_loader.h"
#include "softtoken/softtoken_control.h"
#include "token/ck_exception.h"
#include "token/module_binding.h"
#include "token/object_labels.h"
#include "token/p11_session.h"

namespace {

// Unbuffered, so that lines written during exit are not lost.
void Emit(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    static_cast<void>(written);
}

std::string Hex(unsigned long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "0x%lx", value);
    return buffer;
}

std::string JournalSize() { return "journal=" + std::to_string(SoftTokenJournalSize()); }

std::string JournalList() {
    std::string list;
    char buffer[128];
    for (std::size_t i = 0; i < SoftTokenJournalSize(); ++i) {
        SoftTokenJournalEntry(i, buffer, sizeof(buffer));
        list += (i == 0 ? "" : ",");
        list += buffer;
    }
    return list;
}

const char* Mode() {
    const char* mode = std::getenv("PROBE_MODE");
    return mode ? mode : "idle";
}

bool ModeIs(const char* name) { return std::strcmp(Mode(), name) == 0; }

// Each load gets a numbered handle of its own, so the lines tell the two
// references to the one module apart.
struct RecordedModule {
    platform::ModuleHandle real;
    int number;
};
RecordedModule g_modules[8];
int g_loads = 0;

platform::ModuleHandle RecordLoad(const char* fileName) {
    Emit(std::string("load ") + fileName);
    if (ModeIs("missing") || g_loads == 8) {
        return nullptr;
    }
    platform::ModuleHandle real = platform::SystemModuleLoader().load(fileName);
    if (real == nullptr) {
        return nullptr;
    }
    RecordedModule& m = g_modules[g_loads];
    m.real = real;
    m.number = ++g_loads;
    return &m;
}

platform::ModuleEntry RecordFind(platform::ModuleHandle module, const char* entryName) {
    auto* m = static_cast<RecordedModule*>(module);
    Emit("find #" + std::to_string(m->number) + " " + entryName);
    if (ModeIs("no-aux-entry") && std::strcmp(entryName, "C_GetAuxFunctionList") == 0) {
        return nullptr;
    }
    return platform::SystemModuleLoader().find(m->real, entryName);
}

void RecordRelease(platform::ModuleHandle module) {
    auto* m = static_cast<RecordedModule*>(module);
    Emit("free #" + std::to_string(m->number) + " " + JournalSize());
    platform::SystemModuleLoader().release(m->real);
}

const platform::ModuleLoaderOps kRecordingOps = {&RecordLoad, &RecordFind, &RecordRelease};

// Runs before the library's initialisers (default priority). Touching the
// software token first makes its state outlive everything below, so the
// release lines at exit can still read its journal.
__attribute__((constructor(101))) void InstallRecordingLoader() {
    static_cast<void>(SoftTokenJournalSize());
    platform::SetModuleLoaderOps(&kRecordingOps);
}

void Marker() { Emit("marker " + JournalSize()); }

// A session kept until exit, made after the marker was registered.
struct SessionHolder {
    std::unique_ptr<P11Session> session;
    ~SessionHolder() {
        session.reset();
        Emit("session-closed " + JournalSize());
    }
};

std::string Outcome(ULONG code) { return Hex(code); }

// Opens (and closes) a session on the first slot inside the frame.
ULONG OpenSessionInFrame() {
    return RunInFrame([] { P11Session session(1, true); });
}

template <class F>
std::string Attempt(F&& f) {
    try {
        f();
        return "ok";
    } catch (const CkException& e) {
        return "threw " + Hex(GetCkErrNo(e));
    }
}

}  // namespace

int main() {
    Emit("main " + JournalSize());

    if (ModeIs("use")) {
        std::atexit(&Marker);
        GetApiContext();
        GetCkErrorMap();
        Emit("label " + MakeCertLabel("C", 0, true));
        Emit("aux " + Attempt([] { GetAuxFunctionList(); }));
        static SessionHolder holder;
        Emit("session " + Attempt([] { holder.session.reset(new P11Session(1, true)); }));
    } else if (ModeIs("init-retry")) {
        SoftTokenFailNext("C_Initialize", CKR_DEVICE_ERROR);
        Emit("first-frame " + Outcome(OpenSessionInFrame()));
        Emit("second-frame " + Outcome(OpenSessionInFrame()));
        Emit("third-list " + Attempt([] { GetP11FunctionList(); }));
        Emit("journal " + JournalList());
    } else if (ModeIs("host-init")) {
        CK_FUNCTION_LIST_PTR own = nullptr;
        C_GetFunctionList(&own);
        Emit("host-init " + std::to_string(own->C_Initialize(nullptr)));
        Emit("frame " + Outcome(OpenSessionInFrame()));
    } else if (ModeIs("race")) {
        std::vector<std::thread> threads;
        std::vector<CK_FUNCTION_LIST_PTR> lists(8, nullptr);
        std::vector<AuxFunctionList*> auxLists(8, nullptr);
        for (std::size_t i = 0; i < lists.size(); ++i) {
            threads.emplace_back([&lists, &auxLists, i] {
                lists[i] = GetP11FunctionList();
                auxLists[i] = GetAuxFunctionList();
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        bool same = true;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            same = same && lists[i] != nullptr && lists[i] == lists[0] &&
                   auxLists[i] != nullptr && auxLists[i] == auxLists[0];
        }
        Emit(std::string("same ") + (same ? "yes" : "no"));
        Emit("journal " + JournalList());
    } else if (ModeIs("missing") || ModeIs("no-aux-entry")) {
        for (int i = 0; i < 2; ++i) {
            Emit("frame " + Outcome(OpenSessionInFrame()));
            Emit("list " + Attempt([] { GetP11FunctionList(); }));
            Emit("aux " + Attempt([] { GetAuxFunctionList(); }));
        }
    }
    Emit("main-end " + JournalSize());
    if (ModeIs("use")) {
        Emit("journal " + JournalList());
    }
    return 0;
}
