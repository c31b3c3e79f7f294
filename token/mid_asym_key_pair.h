// One asymmetric key pair of one container on the token: a public-key object,
// a private-key object and a certificate object, found by label, of one key
// spec (1 the encryption pair, 2 the signing pair). The pair finds, generates,
// imports and destroys these objects and works with them through its own
// session. It never owns the objects: deleting the pair leaves them in place.
//
// With the token flag false (the temporary SM2 pair) every search, creation
// and destruction concerns session objects only, and the private key needs no
// logged-in user.
//
// PKCS#11 keeps a signing, decryption or encryption operation active after a
// length query (null output) and after CKR_BUFFER_TOO_SMALL. The pair
// remembers such an operation: the next request of the same kind, mechanism
// and key goes straight to the second call; any other request first ends the
// pending operation into a scratch buffer that is wiped, so callers never meet
// CKR_OPERATION_ACTIVE from their own query.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/algorithm_id.h"
#include "token/mid_key_obejct.h"

class AttrTemplate;
struct LabelledObjects;

class MidAsymKeyPair : public MidKeyObejct {
public:
    // Bits of GetPresentObjects.
    static constexpr uint32_t kPublicKeyPresent = 1;
    static constexpr uint32_t kPrivateKeyPresent = 2;
    static constexpr uint32_t kCertificatePresent = 4;

    // The subject every certificate object of a key pair carries.
    static constexpr const char* kCertificateSubject = "TmpSubject";

    using SignMechanismMap = std::map<ck_algo::AlgorithmId, CK_MECHANISM_TYPE>;

    ~MidAsymKeyPair() override;

    // ---- lookup ---------------------------------------------------------------

    // Public-key search; on exactly one hit the handle is set and the key size
    // read. Otherwise nothing changes.
    void FindPublicKey();
    // Certificate search; on exactly one hit the handle is set.
    void FindCertificate();
    // Returns at once when the private key is known. Else: handle 0; a token
    // pair needs its session in a user state (else CKR_USER_NOT_LOGGED_IN);
    // then the private-key search, which sets the handle on exactly one hit.
    void FindPrivateKey();
    // Bit 0 public key, bit 1 private key, bit 2 certificate. A token pair
    // looks for its private key here only while a user is logged in.
    uint32_t GetPresentObjects();

    // ---- changes on the token ---------------------------------------------------

    // Generates a new key pair of that size beside the old one, then destroys
    // every public key, private key and certificate that stood under the
    // pair's labels before, by handle (see DestroyReplaced). The old objects
    // go only once the new ones exist. A failed generation leaves the pair
    // and the token as they were (keys it made under the label destroyed
    // again); so does a failed destruction while nothing old is gone yet.
    // Once an old object is gone the new pair stays, the rest of the old
    // objects go, and the generation succeeds unless one of them may still
    // be there after a second try.
    void Generate(uint32_t bits);
    // Destroys the public key, the private key and the certificate, in this
    // order, each whose handle is known (looking for the private key first).
    // An object that is gone already counts as destroyed.
    void DestroyObjects();
    // C_DestroyObject of handle when it is not 0.
    void DestroyHandle(CK_OBJECT_HANDLE handle);
    // Drops the private-key handle (after a logout). No module call, but for
    // ending an operation a length query left pending.
    void ForgetPrivateKey();
    // Replaces the pair's certificate objects with one holding these bytes:
    // the new object is created first, then every old one under the label
    // destroyed (see CreateInPlaceOf); a failed creation leaves no other
    // certificate under the label. An empty certificate is refused with
    // CKR_ARGUMENTS_BAD.
    void ImportCertificate(const CK_BYTE* certificate, CK_ULONG length);
    // The certificate's bytes with the length-query convention; no
    // certificate: length 0 and CKR_OBJECT_HANDLE_INVALID.
    void ReadCertificate(CK_BYTE* output, CK_ULONG* length);

    // ---- cryptographic operations -----------------------------------------------
    // Arguments reach the module unchanged; the module's length-query
    // convention applies to every output.

    void Encrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                 CK_ULONG* outputLength);
    void Decrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                 CK_ULONG* outputLength);
    // Signs data as given (no digest is computed here) with the mechanism of
    // digest; a digest without a mechanism: CKR_MECHANISM_INVALID before any
    // module call.
    void Sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
              CK_ULONG* signatureLength, ck_algo::AlgorithmId digest);
    void Verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                CK_ULONG signatureLength, ck_algo::AlgorithmId digest);

    // ---- state --------------------------------------------------------------------

    CK_OBJECT_HANDLE GetPublicKeyHandle() const { return publicKey_; }
    CK_OBJECT_HANDLE GetPrivateKeyHandle() const { return privateKey_; }
    CK_OBJECT_HANDLE GetCertificateHandle() const { return certificate_; }
    bool IsPrivateKeyKnown() const { return privateKeyKnown_; }
    bool GetUsesAmpLabels() const { return usesAmpLabels_; }
    const std::string& GetContainerName() const { return containerName_; }
    const std::string& GetKeyLabel() const { return keyLabel_; }
    const std::string& GetCertLabel() const { return certLabel_; }
    uint32_t GetKeySpec() const { return keySpec_; }
    const SignMechanismMap& GetSignMechanisms() const { return signMechanisms_; }
    CK_MECHANISM_TYPE GetEncryptMechanism() const { return encryptMechanism_; }
    uint32_t GetKeyBits() const { return keyBits_; }
    // True while a length query or a too-small answer left an operation active
    // in the pair's session.
    bool HasPendingOperation() const { return pending_.kind != OpKind::None; }

protected:
    MidAsymKeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                   const std::string& containerName, uint32_t keySpec, bool usesAmpLabels);

    // Fills the sign mechanisms and the encryption mechanism.
    virtual void SetMechanisms() = 0;
    // Sets the key and certificate labels from name, key spec and label form.
    virtual void BuildLabels() = 0;
    // Reads the key size from the public-key object.
    virtual void ReadKeyBits() = 0;
    // Generates the pair on the token (the old objects are gone).
    virtual void DoGenerate(uint32_t bits) = 0;

    // Ends an operation a length query left active, before anything else uses
    // the session or the keys change.
    void FinishPendingOperation();

    // The steps the two kinds share.
    // Key bits := the CK_ULONG value of sizeAttribute of the public key, when
    // there is one (0 when the value has another length).
    void ReadKeyBitsFrom(CK_ATTRIBUTE_TYPE sizeAttribute);
    // The five rows every key template of a pair begins with: CKA_CLASS,
    // CKA_TOKEN (the token flag), CKA_PRIVATE, CKA_KEY_TYPE, CKA_LABEL.
    void AddKeyTemplateHead(AttrTemplate& t, CK_OBJECT_CLASS objectClass, bool privateFlag,
                            CK_KEY_TYPE keyType) const;
    // Reads attributes of the public key in two passes; a handle that other
    // software made stale leads to one new search and one more read.
    void ReadPublicKeyAttributes(AttrTemplate& attributes);
    // C_GenerateKeyPair with the mechanism and the two templates; the new
    // objects become the pair's, the private key known. A failure is thrown
    // (Generate destroys what the failed call made).
    void GenerateObjects(CK_MECHANISM_TYPE mechanism, AttrTemplate& publicTemplate,
                         AttrTemplate& privateTemplate);
    // An import: C_CreateObject of the public and/or the private key
    // template (a null template leaves that key alone); the new objects
    // become the pair's (the private key then known) with key bits bits, and
    // only then are the objects they replace destroyed, by handle: every key
    // of the replaced kinds that stood under the label before (see
    // DestroyReplaced). For the private key the pair first looks for the old
    // one (a token pair whose private key is not known needs a logged-in
    // user), before anything changes. A failed creation leaves the pair as
    // it was and no key under the label but the old ones (see
    // DestroyLeftByFailedCreation); a failed destruction as in Generate.
    void ReplaceKeys(AttrTemplate* publicTemplate, AttrTemplate* privateTemplate, uint32_t bits);

    // For the kinds' own operations.
    void SetPublicKeyHandle(CK_OBJECT_HANDLE handle) { publicKey_ = handle; }
    void SetPrivateKeyHandle(CK_OBJECT_HANDLE handle, bool known) {
        privateKey_ = handle;
        privateKeyKnown_ = known;
    }
    void SetKeyLabel(const std::string& label) { keyLabel_ = label; }
    void SetCertLabel(const std::string& label) { certLabel_ = label; }
    void SetKeyBits(uint32_t bits) { keyBits_ = bits; }
    SignMechanismMap& SignMechanisms() { return signMechanisms_; }
    void SetEncryptMechanism(CK_MECHANISM_TYPE mechanism) { encryptMechanism_ = mechanism; }

private:
    enum class OpKind { None, Sign, Decrypt, Encrypt };

    struct PendingOperation {
        OpKind kind = OpKind::None;
        CK_MECHANISM_TYPE mechanism = 0;
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG inputLength = 0;
        CK_ULONG outputLength = 0;
    };

    // One sign, decrypt or encrypt: Init unless the pending operation is this
    // one, then the second call, whose outcome decides what stays pending.
    void RunOperation(OpKind kind, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                      const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                      CK_ULONG* outputLength);
    // The Init of the operation; an operation of that kind left active
    // without the pair knowing is ended first (input of inputLength bytes).
    void InitOperation(OpKind kind, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                       CK_ULONG inputLength);
    void SecondCall(OpKind kind, const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                    CK_ULONG* outputLength);

    // What a replacement puts back when it is undone.
    struct Snapshot {
        CK_OBJECT_HANDLE publicKey, privateKey, certificate;
        bool privateKeyKnown;
        uint32_t keyBits;
    };
    Snapshot Save() const;
    void Restore(const Snapshot& s);
    // The keys of that class under the key label, before a replacement.
    LabelledObjects NoteKeys(CK_OBJECT_CLASS objectClass);
    // The new objects made are the pair's: the old ones go, by handle, kind
    // by kind. When a destruction fails while nothing old is gone yet, the
    // made ones are destroyed again and the pair restored to before (see
    // DestroyReplaced).
    void RetireReplaced(const Snapshot& before, std::initializer_list<const LabelledObjects*> old,
                        const std::vector<CK_OBJECT_HANDLE>& made);
    // A handle that the module refused as naming no object (other software
    // destroyed it) is looked up once more: op runs again when the search
    // finds another object, else the refusal is thrown.
    enum class HandleKind { PublicKey, PrivateKey, Certificate };
    bool RefindStale(HandleKind kind);
    template <class Op>
    void WithFreshHandle(HandleKind kind, Op&& op);
    CK_OBJECT_HANDLE FindOne(CK_OBJECT_CLASS objectClass, const std::string& label);

    CK_OBJECT_HANDLE publicKey_ = 0;
    CK_OBJECT_HANDLE privateKey_ = 0;
    CK_OBJECT_HANDLE certificate_ = 0;
    bool usesAmpLabels_;
    bool privateKeyKnown_ = false;
    std::string containerName_;
    std::string keyLabel_;
    std::string certLabel_;
    uint32_t keySpec_;
    SignMechanismMap signMechanisms_;
    CK_MECHANISM_TYPE encryptMechanism_ = 0;
    uint32_t keyBits_ = 0;
    PendingOperation pending_;
};
