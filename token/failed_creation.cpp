#include "token/failed_creation.h"

#include <algorithm>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/object_replacement.h"
#include "token/p11_session.h"

LabelledObjects NoteLabelledObjects(P11Session& session, CK_OBJECT_CLASS objectClass,
                                    bool tokenFlag, const std::string& label) {
    LabelledObjects noted;
    noted.objectClass = objectClass;
    noted.tokenFlag = tokenFlag;
    noted.label = label;
    AttrTemplate search;
    AddLabelledObjectRows(search, objectClass, tokenFlag, label);
    session.FindAllObjects(search, noted.handles);
    return noted;
}

void DestroyLeftByFailedCreation(P11Session& session, const LabelledObjects& before) {
    AttrTemplate search;
    AddLabelledObjectRows(search, before.objectClass, before.tokenFlag, before.label);
    DestroyLeftByFailedCreation(session, search, before.handles);
}

void DestroyLeftByFailedCreation(P11Session& session, AttrTemplate& search,
                                 const std::vector<CK_OBJECT_HANDLE>& known) {
    std::vector<CK_OBJECT_HANDLE> found;
    try {
        session.FindAllObjects(search, found);
    } catch (const CkException&) {
        return;
    }
    std::vector<CK_OBJECT_HANDLE> made;
    for (CK_OBJECT_HANDLE object : found) {
        if (std::find(known.begin(), known.end(), object) == known.end()) {
            made.push_back(object);
        }
    }
    // One left over is met by the next search as other software's.
    DestroyQuietly(session, made);
}
