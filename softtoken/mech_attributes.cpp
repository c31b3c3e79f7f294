/*
 * Converts between the raw bytes in an AttributeMap and CK_ULONG or boolean values. Both readers
 * look the type up through FindAttr and tell a missing attribute from one of the wrong size. They
 * set their output only on Ok, so a caller must check the result before using the value. The
 * writers replace whatever the type held before.
 */
#include "softtoken/mech_attributes.h"

#include <cstdint>
#include <cstring>

namespace softtoken::mech {

const Bytes* FindAttr(const AttributeMap& object, CK_ATTRIBUTE_TYPE type) {
    auto it = object.find(type);
    return it == object.end() ? nullptr : &it->second;
}

AttrRead ReadUlong(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value) {
    const Bytes* bytes = FindAttr(object, type);
    if (bytes == nullptr) return AttrRead::Absent;
    if (bytes->size() == sizeof(CK_ULONG)) {
        std::memcpy(&value, bytes->data(), sizeof(CK_ULONG));
        return AttrRead::Ok;
    }
    if (bytes->size() == 4) {
        uint32_t v = 0;
        // Runs from the last byte to the first, so the bytes 01 02 00 00 give 0x0201 whatever the
        // host's byte order.
        for (int i = 3; i >= 0; --i) v = (v << 8) | (*bytes)[static_cast<size_t>(i)];
        value = v;
        return AttrRead::Ok;
    }
    return AttrRead::Invalid;
}

AttrRead ReadBool(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, bool& value) {
    const Bytes* bytes = FindAttr(object, type);
    if (bytes == nullptr) return AttrRead::Absent;
    if (bytes->size() != sizeof(CK_BBOOL)) return AttrRead::Invalid;
    value = (*bytes)[0] != CK_FALSE;
    return AttrRead::Ok;
}

// A value of the wrong size reads as Invalid and so, like a missing one, does not count as FALSE.
bool IsExplicitlyFalse(const AttributeMap& object, CK_ATTRIBUTE_TYPE type) {
    bool value = true;
    return ReadBool(object, type, value) == AttrRead::Ok && !value;
}

void WriteUlong(AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Bytes bytes(sizeof(CK_ULONG));
    std::memcpy(bytes.data(), &value, sizeof(CK_ULONG));
    object[type] = std::move(bytes);
}

void WriteBool(AttributeMap& object, CK_ATTRIBUTE_TYPE type, bool value) {
    object[type] = Bytes{static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE)};
}

CK_RV SetOrCheckUlong(AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    CK_ULONG given = 0;
    switch (ReadUlong(object, type, given)) {
    case AttrRead::Invalid:
        return CKR_ATTRIBUTE_VALUE_INVALID;
    case AttrRead::Ok:
        if (given != value) return CKR_TEMPLATE_INCONSISTENT;
        break;
    case AttrRead::Absent:
        break;
    }
    // Reached only when the value was missing or matched; both error returns leave the object
    // unchanged.
    WriteUlong(object, type, value);
    return CKR_OK;
}

}  // namespace softtoken::mech
