// Waiting for a token to be inserted or removed. Each wait reports the oldest
// event that no wait has reported, so events that happen between two waits
// come one by one, in order (those before the first wait are not reported);
// AuxCancelWaitForDevEvent ends every pending wait, which then returns
// CKR_FUNCTION_CANCELED (so do C_Finalize and resetting the module), and with
// no wait pending it ends the next wait at once. The wait blocks on a
// condition variable with the module mutex released.
#include <algorithm>
#include <cstring>

#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"

namespace softtoken {
namespace aux {

CK_RV WaitForDevEvent(CK_FLAGS, CK_SLOT_ID* slot, char* name, CK_ULONG* nameLen, CK_BYTE* event,
                      void*) {
    EntryGuard g("AuxWaitForDevEvent");
    if (g.Done()) return g.Result();
    if (slot == nullptr || event == nullptr) return CKR_ARGUMENTS_BAD;
    ModuleState& st = g.state;
    if (st.BeginWait()) return kWaitCancelled;
    const uint64_t cancel = st.CancelGeneration();
    st.eventSignal.wait(g.lock, [&] {
        return st.CancelGeneration() != cancel || st.NextUnreported() != nullptr;
    });
    st.EndWait();
    const DeviceEvent* e = st.NextUnreported();
    if (st.CancelGeneration() != cancel || e == nullptr) return kWaitCancelled;
    st.MarkReported(*e);
    *slot = e->slot;
    *event = e->kind;
    if (nameLen != nullptr) {
        if (name != nullptr && *nameLen > e->deviceName.size()) {
            std::memcpy(name, e->deviceName.data(), e->deviceName.size());
            name[e->deviceName.size()] = '\0';
        }
        *nameLen = e->deviceName.size();
    }
    return CKR_OK;
}

// Needs no C_Initialize: with nothing initialised there is no wait to end.
CK_RV CancelWaitForDevEvent() {
    EntryGuard g("AuxCancelWaitForDevEvent", false);
    if (g.Done()) return g.Result();
    g.state.CancelWaitsOrNext();
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken
