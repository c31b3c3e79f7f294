// Reading and writing the attributes of key objects. Callers may give a
// CK_ULONG value in 4 or 8 bytes (little-endian); the token writes
// sizeof(CK_ULONG) bytes. Booleans are one byte.
#pragma once

#include "softtoken/mechanisms.h"

namespace softtoken::mech {

enum class AttrRead { Absent, Ok, Invalid };

// The attribute's bytes, or null when the object lacks it.
const Bytes* FindAttr(const AttributeMap& object, CK_ATTRIBUTE_TYPE type);

AttrRead ReadUlong(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value);
AttrRead ReadBool(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, bool& value);

// True only when the object carries the boolean set to FALSE: a missing
// usage attribute does not forbid the use.
bool IsExplicitlyFalse(const AttributeMap& object, CK_ATTRIBUTE_TYPE type);

void WriteUlong(AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG value);
void WriteBool(AttributeMap& object, CK_ATTRIBUTE_TYPE type, bool value);

// Sets the object's class and key type, or checks them where the caller's
// template already has them: a different value gives CKR_TEMPLATE_INCONSISTENT,
// a malformed one CKR_ATTRIBUTE_VALUE_INVALID. The values are rewritten in the
// token's own width.
CK_RV SetOrCheckUlong(AttributeMap& object, CK_ATTRIBUTE_TYPE type, CK_ULONG value);

}  // namespace softtoken::mech
