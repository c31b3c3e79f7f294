#include "platform/module_loader.h"

#include <atomic>

#include <cstring>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

namespace {

#if defined(_WIN32)

// The folder of the file this code was loaded from (skf.dll, or the program
// it is linked into), with its trailing backslash; empty when unknown.
std::string OwnFolder() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&OwnFolder), &self)) {
        return std::string();
    }
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(self, path, sizeof(path));
    if (length == 0 || length >= sizeof(path)) {
        return std::string();
    }
    const std::string file(path, length);
    const std::size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

ModuleHandle SystemLoad(const char* fileName) {
    // A bare file name is looked for beside this library first, as the
    // system would look in the host program's folder instead; then where the
    // system looks for DLLs. The altered search path lets the module's own
    // dependencies come from its folder too.
    if (std::strpbrk(fileName, "\\/:") == nullptr) {
        const std::string folder = OwnFolder();
        if (!folder.empty()) {
            if (HMODULE module = ::LoadLibraryExA((folder + fileName).c_str(), nullptr,
                                                  LOAD_WITH_ALTERED_SEARCH_PATH)) {
                return reinterpret_cast<ModuleHandle>(module);
            }
        }
    }
    return reinterpret_cast<ModuleHandle>(::LoadLibraryA(fileName));
}

ModuleEntry SystemFind(ModuleHandle module, const char* entryName) {
    return reinterpret_cast<ModuleEntry>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(module), entryName));
}

void SystemRelease(ModuleHandle module) { ::FreeLibrary(reinterpret_cast<HMODULE>(module)); }

#else

// The folder of the file this code was loaded from (libskf.so, or the
// program it is linked into), with its trailing '/'; empty when unknown.
std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string path(info.dli_fname);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

ModuleHandle SystemLoad(const char* fileName) {
    // RTLD_LOCAL: the module's names must not leak into the host's namespace.
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
    // A bare file name is looked for beside this library first, so that the
    // module that ships with it is the one loaded (the loader's own search
    // does not always honour the library's $ORIGIN, e.g. under sanitizers),
    // then where the system looks for libraries.
    if (std::strchr(fileName, '/') == nullptr) {
        const std::string folder = OwnFolder();
        if (!folder.empty()) {
            if (ModuleHandle module = ::dlopen((folder + fileName).c_str(), kFlags)) {
                return module;
            }
        }
    }
    return ::dlopen(fileName, kFlags);
}

ModuleEntry SystemFind(ModuleHandle module, const char* entryName) {
    // dlsym hands back a data pointer; POSIX guarantees it converts to a
    // function pointer for function symbols.
    return reinterpret_cast<ModuleEntry>(::dlsym(module, entryName));
}

void SystemRelease(ModuleHandle module) { ::dlclose(module); }

#endif

constexpr ModuleLoaderOps kSystemOps = {&SystemLoad, &SystemFind, &SystemRelease};

// Constant-initialised, so it is valid before any initialiser of the library
// runs.
std::atomic<const ModuleLoaderOps*> g_ops{&kSystemOps};

const ModuleLoaderOps& Current() { return *g_ops.load(std::memory_order_acquire); }

}  // namespace

const ModuleLoaderOps& SystemModuleLoader() { return kSystemOps; }

void SetModuleLoaderOps(const ModuleLoaderOps* ops) {
    g_ops.store(ops ? ops : &kSystemOps, std::memory_order_release);
}

ModuleHandle LoadModule(const char* fileName) { return Current().load(fileName); }

ModuleEntry FindModuleEntry(ModuleHandle module, const char* entryName) {
    if (module == nullptr) {
        return nullptr;
    }
    return Current().find(module, entryName);
}

void ReleaseModule(ModuleHandle module) {
    if (module != nullptr) {
        Current().release(module);
    }
}

}  // namespace platform
