// An ordered list of PKCS#11 attribute rows, as given to the module, with a
// byte pool that owns the value buffers of attributes read back and the
// copies of small values the template keeps itself.
//
// Rows added with Add point into the caller's storage, which must live until
// the module call that uses the template has returned. AddULong, AddBool and
// AddLabel copy their value into the pool instead, so a constant or a
// temporary is safe there.
#pragma once

#include <string>
#include <vector>

#include <boost/pool/pool.hpp>
#include <p11-kit/pkcs11.h>

class AttrTemplate {
public:
    AttrTemplate();
    ~AttrTemplate();
    AttrTemplate(const AttrTemplate&) = delete;
    AttrTemplate& operator=(const AttrTemplate&) = delete;

    // Appends one row that points at the caller's value.
    void Add(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length);

    // Appends a CK_ULONG row (sizeof(CK_ULONG) bytes, the platform's layout).
    void AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    // Appends a CK_BBOOL row of one byte: 1 for true, 0 for false.
    void AddBool(CK_ATTRIBUTE_TYPE type, bool value);
    // Appends a CKA_LABEL row: the label's bytes without a terminating NUL;
    // an empty label is one NUL byte (length 1).
    void AddLabel(const std::string& label);

    // Gives every row, in order, a fresh pool buffer of its value length (the
    // step between the two passes of an attribute read). A row of length 0
    // gets an empty buffer; a row the module marked CK_UNAVAILABLE_INFORMATION
    // gets none (its pointer stays null).
    void AllocateValues();

    // The value pointer / value length of the first row of that type; null
    // and 0 when no row has it.
    const void* GetValue(CK_ATTRIBUTE_TYPE type) const;
    CK_ULONG GetValueLength(CK_ATTRIBUTE_TYPE type) const;

    // The rows as the module takes them.
    CK_ATTRIBUTE* Rows() { return rows_.empty() ? nullptr : rows_.data(); }
    const CK_ATTRIBUTE* Rows() const { return rows_.empty() ? nullptr : rows_.data(); }
    CK_ULONG Count() const { return static_cast<CK_ULONG>(rows_.size()); }

private:
    void* Allocate(CK_ULONG length);
    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const;

    std::vector<CK_ATTRIBUTE> rows_;
    boost::pool<> values_;
};

// The three rows that name a labelled object, in this order: CKA_CLASS,
// CKA_TOKEN (the token flag), CKA_LABEL. Searches by label use them alone;
// creations begin with them.
void AddLabelledObjectRows(AttrTemplate& t, CK_OBJECT_CLASS objectClass, bool tokenFlag,
                           const std::string& label);
