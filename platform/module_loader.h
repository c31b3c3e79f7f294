// Loading the token module: the system's dynamic loader (dlopen/dlsym/dlclose
// here, LoadLibraryA/GetProcAddress/FreeLibrary on Windows) behind a small
// table of functions. The library loads, looks up and releases the module only
// through this table, so a test can put a recording table in front of the
// system's and watch the order of those steps.
#pragma once

namespace platform {

// An opaque handle of a loaded module; null when loading failed.
using ModuleHandle = void*;
// A generic entry address; callers cast it to the entry's own type.
using ModuleEntry = void (*)();

struct ModuleLoaderOps {
    // Loads the module file (found the way the system finds libraries for the
    // calling library); null when it cannot be loaded.
    ModuleHandle (*load)(const char* fileName);
    // The address of the named entry of a loaded module; null when it has none.
    ModuleEntry (*find)(ModuleHandle module, const char* entryName);
    // Drops one reference to a loaded module.
    void (*release)(ModuleHandle module);
};

// The system's loader.
const ModuleLoaderOps& SystemModuleLoader();

// Puts ops in place of the current table; null restores the system's. The
// table must outlive every later use. The library loads the module while it
// is itself being loaded, so a test that wants to see that must install its
// table from an initialiser that runs earlier (e.g. one with a higher
// init_priority in the same program).
void SetModuleLoaderOps(const ModuleLoaderOps* ops);

// The current table's operations. FindModuleEntry and ReleaseModule accept a
// null module: the first then yields null, the second does nothing.
ModuleHandle LoadModule(const char* fileName);
ModuleEntry FindModuleEntry(ModuleHandle module, const char* entryName);
void ReleaseModule(ModuleHandle module);

}  // namespace platform
