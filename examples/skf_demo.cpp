// A host application's view of libskf.so: load it by file name, resolve its
// functions, and report what it finds.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "skf.h"

namespace {

const char* const kExportNames[] = {
#include "skf_export_names.inc"
};

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : SKF_DEFAULT_LIBRARY;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    std::printf("loaded %s\n", path);

    int found = 0;
    for (const char* name : kExportNames) {
        if (dlsym(lib, name)) {
            ++found;
        }
    }
    std::printf("%d of %zu SKF functions present\n", found,
                sizeof(kExportNames) / sizeof(kExportNames[0]));

    int failures = 0;
    using DevAuthFn = ULONG (*)(DEVHANDLE, BYTE*, ULONG);
    if (auto devAuth = reinterpret_cast<DevAuthFn>(dlsym(lib, "SKF_DevAuth"))) {
        ULONG rc = devAuth(nullptr, nullptr, 0);
        std::printf("SKF_DevAuth -> 0x%08X\n", rc);
        failures += rc != SAR_OK;
    }
    dlclose(lib);
    return failures ? 1 : 0;
}
