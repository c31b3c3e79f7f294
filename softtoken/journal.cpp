/*
 * Logs entry calls by name and keeps the latest template, arguments and record under each name,
 * while two separate maps hold armed failures. Enter consults one map as a call begins and
 * TakeAfterCall the other, both counting down through Take. Pointers returned by Template, Args
 * and Record point into the maps, so Clear ends their validity.
 */
#include "softtoken/journal.h"

#include <cstring>

#include "softtoken/entry_guard.h"
#include "softtoken/token_object.h"

namespace softtoken {

bool Journal::Take(std::map<std::string, Armed>& armed, const char* name, CK_RV& value) {
    auto it = armed.find(name);
    if (it == armed.end()) return false;
    // Armed with 3, the first two calls lower the number to 2 and 1 and return false; the third
    // finds 1, hands out the value and erases the entry. A number of 0 acts like 1.
    if (it->second.number > 1) {
        --it->second.number;
        return false;
    }
    value = it->second.value;
    armed.erase(it);
    return true;
}

bool Journal::Enter(const char* name, CK_RV& armed) {
    names_.emplace_back(name);
    if (names_.size() > kMaxJournalEntries) names_.pop_front();
    return Take(armed_, name, armed);
}

bool Journal::TakeAfterCall(const char* name, CK_RV& value) {
    return Take(armedAfter_, name, value);
}

ReportedFailure& ThreadReportedFailure() {
    // Each thread has its own instance, which ends with the thread, so the reference must not
    // outlive it.
    thread_local ReportedFailure reported;
    return reported;
}

void Journal::KeepTemplate(const std::string& name, const CK_ATTRIBUTE* rows, CK_ULONG count) {
    std::vector<TemplateRow> kept;
    if (rows == nullptr) count = 0;
    // Values of key objects' secret attributes are not kept.
    bool keyObject = false;
    // Needs a pass of its own, because CKA_CLASS may come after CKA_VALUE in the template.
    for (CK_ULONG i = 0; i < count; ++i) {
        if (rows[i].type == CKA_CLASS && rows[i].pValue != nullptr &&
            rows[i].ulValueLen == sizeof(CK_ULONG)) {
            CK_ULONG cls;
            std::memcpy(&cls, rows[i].pValue, sizeof(cls));
            keyObject = keyObject || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY;
        }
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        TemplateRow row;
        row.type = rows[i].type;
        row.length = rows[i].ulValueLen;
        // CKA_VALUE is secret only if the first pass found a private or secret key class;
        // certificates, for instance, carry their public encoding in it.
        bool secret = IsKeyMaterialType(rows[i].type) &&
                      (keyObject || rows[i].type != CKA_VALUE);
        if (secret) {
            row.redacted = true;
        } else if (rows[i].pValue != nullptr && rows[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
            const CK_BYTE* p = static_cast<const CK_BYTE*>(rows[i].pValue);
            row.value.assign(p, p + rows[i].ulValueLen);
        }
        kept.push_back(std::move(row));
    }
    templates_[name] = std::move(kept);
}

const std::vector<TemplateRow>* Journal::Template(const std::string& name) const {
    auto it = templates_.find(name);
    return it == templates_.end() ? nullptr : &it->second;
}

void Journal::KeepRecord(const std::string& name, const void* bytes, std::size_t size) {
    const CK_BYTE* p = static_cast<const CK_BYTE*>(bytes);
    // Null bytes store an empty record, so Record then returns a pointer to empty bytes, not null.
    records_[name] = p ? Bytes(p, p + size) : Bytes();
}

const std::vector<CK_ULONG>* Journal::Args(const std::string& name) const {
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : &it->second;
}

const Bytes* Journal::Record(const std::string& name) const {
    auto it = records_.find(name);
    return it == records_.end() ? nullptr : &it->second;
}

// Armed failures survive this and can still fire; ClearAll drops them too.
void Journal::Clear() {
    names_.clear();
    templates_.clear();
    args_.clear();
    records_.clear();
}

void Journal::ClearAll() {
    Clear();
    armed_.clear();
    armedAfter_.clear();
}

}  // namespace softtoken
