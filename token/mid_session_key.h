// A symmetric session key held on the token as a secret-key session object;
// every encryption and decryption with it runs on the token, in the key's own
// session. The key's bytes are handed to the module and not kept here.
//
// PKCS#11 keeps an operation active after a length query (null output) and
// after CKR_BUFFER_TOO_SMALL, and a caller may abandon an operation halfway.
// The key remembers, per direction, what it left active in its session: the
// next call of the same operation goes on as the module allows, and a new
// Init first ends the old operation into a scratch buffer that is wiped. An
// Init the module answers with CKR_OPERATION_ACTIVE (an operation the key
// does not know of) ends whatever is active the same way and is tried once
// more.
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
    // as its parameter, after ending an operation of that direction left
    // active in the session.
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

    // True while an operation of that direction may be active in the key's
    // session.
    bool HasActiveOperation(bool encrypt) const {
        return active_[encrypt ? 1 : 0] != Step::None;
    }

private:
    // How far an operation of one direction got in the key's session.
    enum class Step {
        None,        // nothing active
        Initialised, // Init done, no data yet
        SinglePart,  // a C_Encrypt / C_Decrypt length query or short buffer
        MultiPart,   // Update or Final calls
    };

    Step& ActiveStep(bool encrypt) { return active_[encrypt ? 1 : 0]; }
    // After a data call that failed with rv: CKR_BUFFER_TOO_SMALL keeps the
    // operation at kept, CKR_OPERATION_ACTIVE changes nothing, every other
    // failure has ended it (PKCS#11).
    void NoteFailure(bool encrypt, Step kept, CK_RV rv);
    // Ends the operation of that direction that may be active at step: the
    // call that step calls for, into a wiped scratch buffer. Returns the
    // module's last answer; nothing is thrown.
    CK_RV EndActiveOperation(bool encrypt, Step step);
    void InitOnce(CK_MECHANISM* mechanism, bool encrypt);

    void FillMechanismTable();
    void FillKeyTypeTable();
    // CKR_VENDOR_KEY_TYPE_UNKNOWN before any module call when the algorithm
    // has no key type.
    void CreateKeyObject(const CK_BYTE* key, CK_ULONG keyLength);

    CK_OBJECT_HANDLE keyHandle_ = 0;
    MechanismTable mechanisms_;
    KeyTypeTable keyTypes_;
    Step active_[2] = {Step::None, Step::None};  // decryption, encryption
};
