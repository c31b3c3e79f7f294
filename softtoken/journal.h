// The record of calls the token received: entry names in order (the newest
// kMaxJournalEntries, so that a long-running host does not grow it without
// bound), armed failures, and the last template each entry was given. It never holds PINs
// or key material: template rows that carry key values keep only their type
// and length.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"

namespace softtoken {

constexpr std::size_t kMaxJournalEntries = 1u << 16;

struct TemplateRow {
    CK_ATTRIBUTE_TYPE type = 0;
    CK_ULONG length = 0;
    bool redacted = false;  // key material: the value was not kept
    Bytes value;
};

class Journal {
public:
    // Records the call of an entry; true, with the armed value in armed, when
    // a failure was armed for it (the failure is then used up).
    bool Enter(const char* name, CK_RV& armed);
    // The first form: the number-th next call of the entry (1: the next one)
    // answers value at once.
    void ArmFailure(const std::string& name, CK_RV value, std::size_t number = 1) {
        armed_[name] = Armed{value, number};
    }
    // The second form: the number-th next call of the entry (1: the next
    // one) does its work, then reports value. TakeAfterCall is true, with the
    // value, once for the call that uses it up.
    void ArmFailureAfterCall(const std::string& name, CK_RV value, std::size_t number = 1) {
        armedAfter_[name] = Armed{value, number};
    }
    bool TakeAfterCall(const char* name, CK_RV& value);

    // Keeps the rows of a template under a name.
    void KeepTemplate(const std::string& name, const CK_ATTRIBUTE* rows, CK_ULONG count);
    const std::vector<TemplateRow>* Template(const std::string& name) const;

    // Keeps the scalar arguments (PIN references, ids, lengths, offsets,
    // flags; never PIN bytes) and the record or name bytes an entry received.
    void KeepArgs(const std::string& name, std::vector<CK_ULONG> args) {
        args_[name] = std::move(args);
    }
    void KeepRecord(const std::string& name, const void* bytes, std::size_t size);
    const std::vector<CK_ULONG>* Args(const std::string& name) const;
    const Bytes* Record(const std::string& name) const;

    void Clear();
    void ClearAll();
    const std::deque<std::string>& Names() const { return names_; }

private:
    std::deque<std::string> names_;
    struct Armed {
        CK_RV value;
        std::size_t number;  // calls until the one that reports value, it included
    };
    // True, with the value, once for the call that uses the failure up.
    static bool Take(std::map<std::string, Armed>& armed, const char* name, CK_RV& value);
    std::map<std::string, Armed> armed_;
    std::map<std::string, Armed> armedAfter_;
    std::map<std::string, std::vector<TemplateRow>> templates_;
    std::map<std::string, std::vector<CK_ULONG>> args_;
    std::map<std::string, Bytes> records_;
};

}  // namespace softtoken
