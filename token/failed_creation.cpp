#include "token/failed_creation.h"

#include <algorithm>
#include <vector>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/p11_session.h"

void DestroyLeftByFailedCreation(P11Session& session, CK_OBJECT_CLASS objectClass,
                                 bool tokenFlag, const std::string& label,
                                 std::initializer_list<CK_OBJECT_HANDLE> known) {
    AttrTemplate search;
    AddLabelledObjectRows(search, objectClass, tokenFlag, label);
    DestroyLeftByFailedCreation(session, search, known);
}

void DestroyLeftByFailedCreation(P11Session& session, AttrTemplate& search,
                                 std::initializer_list<CK_OBJECT_HANDLE> known) {
    std::vector<CK_OBJECT_HANDLE> found;
    try {
        session.FindAllObjects(search, found);
    } catch (const CkException&) {
        return;
    }
    for (CK_OBJECT_HANDLE object : found) {
        if (std::find(known.begin(), known.end(), object) != known.end()) {
            continue;
        }
        try {
            session.DestroyObjectIfPresent(object);
        } catch (const CkException&) {
            // Left on the token; the next search meets it as other software's.
        }
    }
}
