#include "token/attr_template.h"

#include <cstring>
#include <new>

namespace {

// The value pool hands out single bytes and starts with a block of 32.
constexpr std::size_t kPoolChunkSize = 1;
constexpr std::size_t kPoolFirstBlockChunks = 32;

// No attribute value reaches 4 GiB; a length beyond that (a confused module)
// is refused as memory exhaustion before the pool's size arithmetic could wrap.
constexpr CK_ULONG kMaxValueLength = 0xFFFFFFFFUL;

}  // namespace

AttrTemplate::AttrTemplate() : values_(kPoolChunkSize, kPoolFirstBlockChunks) {}

// The pool's destructor releases every buffer at once.
AttrTemplate::~AttrTemplate() = default;

void AttrTemplate::Add(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    // The module takes a non-const pointer but only reads values it is given.
    rows_.push_back(CK_ATTRIBUTE{type, const_cast<void*>(value), length});
}

void AttrTemplate::AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    void* copy = Allocate(sizeof(value));
    std::memcpy(copy, &value, sizeof(value));
    Add(type, copy, sizeof(value));
}

void AttrTemplate::AddBool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL byte = value ? CK_TRUE : CK_FALSE;
    void* copy = Allocate(sizeof(byte));
    std::memcpy(copy, &byte, sizeof(byte));
    Add(type, copy, sizeof(byte));
}

void AttrTemplate::AddLabel(const std::string& label) {
    // An empty label still goes to the module as one NUL byte.
    const CK_ULONG length = label.empty() ? 1 : static_cast<CK_ULONG>(label.size());
    void* copy = Allocate(length);
    std::memcpy(copy, label.c_str(), length);
    Add(CKA_LABEL, copy, length);
}

void AttrTemplate::AllocateValues() {
    for (CK_ATTRIBUTE& row : rows_) {
        row.pValue =
            row.ulValueLen == CK_UNAVAILABLE_INFORMATION ? nullptr : Allocate(row.ulValueLen);
    }
}

const void* AttrTemplate::GetValue(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* row = Find(type);
    return row ? row->pValue : nullptr;
}

CK_ULONG AttrTemplate::GetValueLength(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* row = Find(type);
    return row ? row->ulValueLen : 0;
}

void* AttrTemplate::Allocate(CK_ULONG length) {
    // Zero bytes still get a buffer of their own (one byte is reserved), so a
    // row of length 0 has a valid, distinct pointer.
    if (length > kMaxValueLength) {
        throw std::bad_alloc();
    }
    void* buffer = values_.ordered_malloc(length == 0 ? 1 : length);
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return buffer;
}

const CK_ATTRIBUTE* AttrTemplate::Find(CK_ATTRIBUTE_TYPE type) const {
    for (const CK_ATTRIBUTE& row : rows_) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

void AddLabelledObjectRows(AttrTemplate& t, CK_OBJECT_CLASS objectClass, bool tokenFlag,
                           const std::string& label) {
    t.AddULong(CKA_CLASS, objectClass);
    t.AddBool(CKA_TOKEN, tokenFlag);
    t.AddLabel(label);
}
