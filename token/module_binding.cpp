#include "token/module_binding.h"

#include "platform/module_loader.h"
#include "token/ck_exception.h"

namespace {

// One reference to the token module, taken when the library is loaded and
// dropped when the library is unloaded.
class ModuleReference {
public:
    ModuleReference() : handle_(platform::LoadModule(kTokenModuleName)) {}
    ~ModuleReference() { platform::ReleaseModule(handle_); }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

    // The named entry; throws when the module is not loaded or lacks it.
    platform::ModuleEntry Entry(const char* name) const {
        platform::ModuleEntry entry = platform::FindModuleEntry(handle_, name);
        if (entry == nullptr) {
            ThrowCkError(CKR_VENDOR_MODULE_NOT_LOADED);
        }
        return entry;
    }

private:
    platform::ModuleHandle handle_;
};

// Made in this order while the library is loaded, before anything of it is
// used; destroyed in the reverse order (AuxListModule first) at unload. Both
// are made before any object made on first use, so both are released after
// all of those are destroyed. Nothing of the module is called here.
ModuleReference FunctionListModule;
ModuleReference AuxListModule;

// The PKCS#11 function list, made on first use. A constructor that throws
// leaves the function-local static unmade, so the next use runs it again.
// Its destructor does nothing: C_Finalize is never called.
struct P11FunctionListState {
    CK_FUNCTION_LIST_PTR list = nullptr;

    P11FunctionListState() {
        auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(FunctionListModule.Entry("C_GetFunctionList"));
        // Its result is not looked at; a module that hands back no table is
        // treated as a module that is not there.
        getFunctionList(&list);
        if (list == nullptr || list->C_Initialize == nullptr) {
            ThrowCkError(CKR_VENDOR_MODULE_NOT_LOADED);
        }
        const CK_RV rv = list->C_Initialize(nullptr);
        // A host that uses the module itself may have initialised it already;
        // the module is then ready for us as well.
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            ThrowCkError(rv);
        }
    }
};

struct AuxFunctionListState {
    AuxFunctionList* list = nullptr;

    AuxFunctionListState() {
        auto getAuxFunctionList =
            reinterpret_cast<C_GetAuxFunctionListFn>(AuxListModule.Entry("C_GetAuxFunctionList"));
        getAuxFunctionList(&list);
        if (list == nullptr) {
            ThrowCkError(CKR_VENDOR_MODULE_NOT_LOADED);
        }
    }
};

}  // namespace

CK_FUNCTION_LIST_PTR& GetP11FunctionList() {
    static P11FunctionListState state;
    return state.list;
}

AuxFunctionList*& GetAuxFunctionList() {
    static AuxFunctionListState state;
    return state.list;
}
