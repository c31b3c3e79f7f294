#include "token/object_replacement.h"

#include <algorithm>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/failed_creation.h"
#include "token/p11_session.h"

namespace {

enum class Presence { Gone, There, Unknown };

// What the token says of an object: gone when it refuses the handle as
// naming none, there when it reads the object's class.
Presence PresenceOf(P11Session& session, CK_OBJECT_HANDLE handle) {
    CK_ATTRIBUTE row{CKA_CLASS, nullptr, 0};
    try {
        session.GetAttributeValue(handle, &row, 1);
    } catch (const CkException& e) {
        return GetCkErrNo(e) == CKR_OBJECT_HANDLE_INVALID ? Presence::Gone : Presence::Unknown;
    }
    return Presence::There;
}

// C_DestroyObject of handle: Gone when it worked or the object is gone all
// the same; otherwise failure is set and the token's answer returned.
Presence Destroy(P11Session& session, CK_OBJECT_HANDLE handle, CK_RV& failure) {
    try {
        session.DestroyObjectIfPresent(handle);
    } catch (const CkException& e) {
        failure = GetCkErrNo(e);
        return PresenceOf(session, handle);
    }
    return Presence::Gone;
}

}  // namespace

void DestroyQuietly(P11Session& session, const std::vector<CK_OBJECT_HANDLE>& handles) {
    for (CK_OBJECT_HANDLE handle : handles) {
        if (handle == 0) {
            continue;
        }
        CK_RV failure = CKR_OK;
        if (Destroy(session, handle, failure) != Presence::Gone) {
            // A second failure leaves it on the token; the failure being
            // reported is the first one.
            Destroy(session, handle, failure);
        }
    }
}

void DestroyReplaced(P11Session& session, const std::vector<CK_OBJECT_HANDLE>& old,
                     const std::vector<CK_OBJECT_HANDLE>& made,
                     const std::function<void()>& undo) {
    bool pastUndoing = false;
    CK_RV first = CKR_OK;
    for (CK_OBJECT_HANDLE handle : old) {
        // An old handle that other software made stale may have been handed
        // out again for one of the new objects, which must stay.
        if (handle == 0 || std::find(made.begin(), made.end(), handle) != made.end()) {
            continue;
        }
        CK_RV failure = CKR_OK;
        Presence presence = Destroy(session, handle, failure);
        if (presence == Presence::Unknown || (presence == Presence::There && pastUndoing)) {
            presence = Destroy(session, handle, failure);
        }
        if (presence == Presence::There && !pastUndoing) {
            // Nothing old is lost: the old objects stay what the owner holds.
            DestroyQuietly(session, made);
            if (undo) {
                undo();
            }
            ThrowCkError(failure);
        }
        // From here an old object may be gone: the new ones stand.
        pastUndoing = true;
        if (presence != Presence::Gone && first == CKR_OK) {
            first = failure;
        }
    }
    if (first != CKR_OK) {
        ThrowCkError(first);
    }
}

CK_OBJECT_HANDLE CreateInPlaceOf(P11Session& session, AttrTemplate& create,
                                 CK_OBJECT_CLASS objectClass, bool tokenFlag,
                                 const std::string& label) {
    const LabelledObjects old = NoteLabelledObjects(session, objectClass, tokenFlag, label);
    CK_OBJECT_HANDLE handle = 0;
    try {
        session.CreateObject(create, &handle);
    } catch (const CkException&) {
        DestroyLeftByFailedCreation(session, old);
        throw;
    }
    DestroyReplaced(session, old.handles, {handle}, nullptr);
    return handle;
}
