// A symmetric session key held on the token as a secret-key session object;
// every encryption and decryption with it runs on the token, in the key's own
// session. The key's bytes are handed to the module and not kept here.
#pragma once

#include <cstdint>
#include <map>

#include <p11-kit/pkcs11.h>

#include "token/mid_key_obejct.h"

// The symmetric algorithm of a session key.
typedef uint32_t SessionKeyAlg;
constexpr SessionKeyAlg SESSION_KEY_DES = 0;
constexpr SessionKeyAlg SESSION_KEY_DES3 = 1;
constexpr SessionKeyAlg SESSION_KEY_IDEA = 2;
constexpr SessionKeyAlg SESSION_KEY_AES = 3;
constexpr SessionKeyAlg SESSION_KEY_SM1 = 4;
constexpr SessionKeyAlg SESSION_KEY_SSF33 = 5;
constexpr SessionKeyAlg SESSION_KEY_SM4 = 6;

// Chaining modes and padding flags of a cipher operation.
constexpr uint32_t SESSION_KEY_MODE_ECB = 0;
constexpr uint32_t SESSION_KEY_MODE_CBC = 1;
constexpr uint32_t SESSION_KEY_NO_PADDING = 0;
constexpr uint32_t SESSION_KEY_PADDING = 1;

// What a cipher mechanism does.
struct SessionKeyMechanism {
    SessionKeyAlg alg;
    uint32_t mode;
    uint32_t padding;
};

using MechanismTable = std::map<CK_MECHANISM_TYPE, SessionKeyMechanism>;
using KeyTypeTable = std::map<SessionKeyAlg, CK_KEY_TYPE>;

class MidSessionKey : public MidKeyObejct {
public:
    // Opens the key's session, fills the two tables and creates the key object
    // (CKO_SECRET_KEY, session object, the table's key type, CKA_ENCRYPT TRUE,
    // CKA_VALUE the key bytes). A failure is thrown; no key results.
    MidSessionKey(SessionKeyAlg alg, CK_SLOT_ID slotId, const CK_BYTE* key, CK_ULONG keyLength);
    // Leaves the key object to the end of the key's session.
    ~MidSessionKey() override;

    // The mechanism of this key's algorithm for mode and padding: the first
    // row in ascending mechanism order; none: CKR_MECHANISM_INVALID.
    CK_MECHANISM_TYPE FindMechanism(uint32_t mode, uint32_t padding) const;

    // C_EncryptInit / C_DecryptInit with FindMechanism's mechanism and the IV
    // as its parameter.
    void CryptInit(const CK_BYTE* iv, CK_ULONG ivLength, uint32_t mode, uint32_t padding,
                   bool encrypt);
    void CryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                     CK_ULONG* outputLength, bool encrypt);
    void CryptFinal(CK_BYTE* output, CK_ULONG* outputLength, bool encrypt);
    // One-part C_Encrypt / C_Decrypt.
    void Crypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
               CK_ULONG* outputLength, bool encrypt);

    // C_DestroyObject of the key object when there is one; then handle 0.
    // A key object that is gone already counts as destroyed.
    void DestroyKeyObject();

    CK_OBJECT_HANDLE GetKeyHandle() const { return keyHandle_; }
    const MechanismTable& GetMechanismTable() const { return mechanisms_; }
    const KeyTypeTable& GetKeyTypeTable() const { return keyTypes_; }

private:
    void FillMechanismTable();
    void FillKeyTypeTable();
    // CKR_VENDOR_KEY_TYPE_UNKNOWN before any module call when the algorithm
    // has no key type.
    void CreateKeyObject(const CK_BYTE* key, CK_ULONG keyLength);

    CK_OBJECT_HANDLE keyHandle_ = 0;
    MechanismTable mechanisms_;
    KeyTypeTable keyTypes_;
};
