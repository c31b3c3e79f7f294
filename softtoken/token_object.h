// One object of a token: its handle, the session that owns it (0 for objects
// stored on the token), the slot it lives on and all of its attributes.
#pragma once

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"

namespace softtoken {

// Attribute values as the token stores them.
Bytes MakeBool(bool value);
Bytes MakeUlong(CK_ULONG value);
// A CK_BBOOL attribute, or fallback when the map lacks it.
bool ReadBool(const AttributeMap& map, CK_ATTRIBUTE_TYPE type, bool fallback);
// A CK_ULONG attribute; false when it is absent or not sizeof(CK_ULONG) bytes.
bool ReadUlong(const AttributeMap& map, CK_ATTRIBUTE_TYPE type, CK_ULONG& out);

class TokenObject {
public:
    TokenObject(CK_OBJECT_HANDLE handle, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                AttributeMap attributes);
    // Wipes the object's key material before its memory goes back.
    ~TokenObject();
    TokenObject(const TokenObject&) = default;
    TokenObject& operator=(const TokenObject&) = default;
    TokenObject(TokenObject&&) = default;
    TokenObject& operator=(TokenObject&&) = default;

    CK_OBJECT_HANDLE Handle() const { return handle_; }
    CK_SLOT_ID Slot() const { return slot_; }
    // The owning session of a session object; 0 for a token object.
    CK_SESSION_HANDLE Session() const { return session_; }
    bool IsTokenObject() const { return session_ == 0; }
    bool IsPrivate() const;
    const AttributeMap& Attributes() const { return attributes_; }

    // True when every row of the template is an attribute of this object with
    // exactly the same bytes.
    bool Matches(const CK_ATTRIBUTE* rows, CK_ULONG count) const;

    // True for key material that never leaves the token.
    bool IsSensitive(CK_ATTRIBUTE_TYPE type) const;

private:
    CK_OBJECT_HANDLE handle_;
    CK_SLOT_ID slot_;
    CK_SESSION_HANDLE session_;
    AttributeMap attributes_;
};

// Adds the defaults a caller may leave out: CKA_TOKEN FALSE, and CKA_PRIVATE
// TRUE for private keys and for secret keys stored on the token, FALSE for
// everything else.
void AddObjectDefaults(AttributeMap& attributes);

// Copies a caller's template into a map; a later row of the same type wins.
// Returns CKR_ARGUMENTS_BAD for a row with a null value and a nonzero length.
CK_RV TemplateToMap(const CK_ATTRIBUTE* rows, CK_ULONG count, AttributeMap& out);

// True for attribute types that hold secret key material.
bool IsKeyMaterialType(CK_ATTRIBUTE_TYPE type);

}  // namespace softtoken
