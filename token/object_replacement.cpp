#include "token/object_replacement.h"

#include <algorithm>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/failed_creation.h"
#include "token/p11_session.h"

void DestroyQuietly(P11Session& session, std::initializer_list<CK_OBJECT_HANDLE> handles) {
    for (CK_OBJECT_HANDLE handle : handles) {
        if (handle == 0) {
            continue;
        }
        try {
            session.DestroyObjectIfPresent(handle);
        } catch (const CkException&) {
            // Left on the token; the failure being reported is the first one.
        }
    }
}

void DestroyReplaced(P11Session& session, std::initializer_list<CK_OBJECT_HANDLE> old,
                     std::initializer_list<CK_OBJECT_HANDLE> made,
                     const std::function<void()>& undo) {
    bool anyDestroyed = false;
    bool failed = false;
    CK_RV first = CKR_OK;
    for (CK_OBJECT_HANDLE handle : old) {
        // An old handle that other software made stale may have been handed
        // out again for one of the new objects, which must stay.
        if (handle == 0 || std::find(made.begin(), made.end(), handle) != made.end()) {
            continue;
        }
        try {
            session.DestroyObjectIfPresent(handle);
            anyDestroyed = true;
        } catch (const CkException& e) {
            if (!anyDestroyed && !failed) {
                DestroyQuietly(session, made);
                if (undo) {
                    undo();
                }
                throw;
            }
            // Past undoing: the rest still goes, the first failure is reported.
            if (!failed) {
                first = GetCkErrNo(e);
                failed = true;
            }
        }
    }
    if (failed) {
        ThrowCkError(first);
    }
}

CK_OBJECT_HANDLE CreateInPlaceOf(P11Session& session, AttrTemplate& create,
                                 CK_OBJECT_CLASS objectClass, bool tokenFlag,
                                 const std::string& label, CK_OBJECT_HANDLE old) {
    CK_OBJECT_HANDLE handle = 0;
    try {
        session.CreateObject(create, &handle);
    } catch (const CkException&) {
        DestroyLeftByFailedCreation(session, objectClass, tokenFlag, label, {old});
        throw;
    }
    DestroyReplaced(session, {old}, {handle}, nullptr);
    return handle;
}
