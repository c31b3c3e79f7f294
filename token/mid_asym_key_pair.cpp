#include "token/mid_asym_key_pair.h"

#include <cstring>
#include <vector>

#include "token/active_operation.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/failed_creation.h"
#include "token/object_replacement.h"

namespace {

// The subject bytes given to the module, the terminating NUL included.
constexpr CK_ULONG kCertificateSubjectLength = sizeof("TmpSubject");

// The scratch buffer that ends an operation the pair did not know was active:
// room for any signature or decryption of a 4096-bit key.
constexpr CK_ULONG kUnknownOperationScratch = 512;

}  // namespace

MidAsymKeyPair::MidAsymKeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                               const std::string& containerName, uint32_t keySpec,
                               bool usesAmpLabels)
    : MidKeyObejct(static_cast<uint32_t>(algorithm), slotId, tokenFlag),
      usesAmpLabels_(usesAmpLabels),
      containerName_(containerName),
      keySpec_(keySpec) {}

// The session closes with the pair and ends whatever is still active in it;
// the objects on the token stay.
MidAsymKeyPair::~MidAsymKeyPair() = default;

// ---- lookup ---------------------------------------------------------------------

CK_OBJECT_HANDLE MidAsymKeyPair::FindOne(CK_OBJECT_CLASS objectClass, const std::string& label) {
    AttrTemplate search;
    AddLabelledObjectRows(search, objectClass, GetTokenFlag(), label);
    // Found means exactly one: several matches count as none.
    return Session().FindExactlyOne(search);
}

void MidAsymKeyPair::FindPublicKey() {
    const CK_OBJECT_HANDLE handle = FindOne(CKO_PUBLIC_KEY, keyLabel_);
    if (handle != 0) {
        publicKey_ = handle;
        ReadKeyBits();
    }
}

void MidAsymKeyPair::FindCertificate() {
    const CK_OBJECT_HANDLE handle = FindOne(CKO_CERTIFICATE, certLabel_);
    if (handle != 0) {
        certificate_ = handle;
    }
}

void MidAsymKeyPair::FindPrivateKey() {
    if (privateKeyKnown_) {
        return;
    }
    privateKey_ = 0;
    if (GetTokenFlag() && !Session().InUserState()) {
        ThrowCkError(CKR_USER_NOT_LOGGED_IN);
    }
    const CK_OBJECT_HANDLE handle = FindOne(CKO_PRIVATE_KEY, keyLabel_);
    if (handle != 0) {
        privateKey_ = handle;
        privateKeyKnown_ = true;
    }
    // No hit: the next module call runs with handle 0 and the module refuses it.
}

uint32_t MidAsymKeyPair::GetPresentObjects() {
    if (!privateKeyKnown_ && GetTokenFlag() && Session().InUserState()) {
        FindPrivateKey();
    }
    uint32_t present = 0;
    if (publicKey_ != 0) {
        present |= kPublicKeyPresent;
    }
    if (privateKey_ != 0) {
        present |= kPrivateKeyPresent;
    }
    if (certificate_ != 0) {
        present |= kCertificatePresent;
    }
    return present;
}

// ---- changes on the token -----------------------------------------------------------

MidAsymKeyPair::Snapshot MidAsymKeyPair::Save() const {
    return Snapshot{publicKey_, privateKey_, certificate_, privateKeyKnown_, keyBits_};
}

void MidAsymKeyPair::Restore(const Snapshot& s) {
    publicKey_ = s.publicKey;
    privateKey_ = s.privateKey;
    certificate_ = s.certificate;
    privateKeyKnown_ = s.privateKeyKnown;
    keyBits_ = s.keyBits;
}

LabelledObjects MidAsymKeyPair::NoteKeys(CK_OBJECT_CLASS objectClass) {
    return NoteLabelledObjects(Session(), objectClass, GetTokenFlag(), keyLabel_);
}

void MidAsymKeyPair::RetireReplaced(const Snapshot& before,
                                    std::initializer_list<const LabelledObjects*> old,
                                    const std::vector<CK_OBJECT_HANDLE>& made) {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const LabelledObjects* kind : old) {
        handles.insert(handles.end(), kind->handles.begin(), kind->handles.end());
    }
    DestroyReplaced(Session(), handles, made, [&] { Restore(before); });
}

void MidAsymKeyPair::Generate(uint32_t bits) {
    FinishPendingOperation();
    // The old private key is looked for first (a token pair needs a logged-in
    // user for it), before anything changes.
    FindPrivateKey();
    const Snapshot before = Save();
    const LabelledObjects oldPublic = NoteKeys(CKO_PUBLIC_KEY);
    const LabelledObjects oldPrivate = NoteKeys(CKO_PRIVATE_KEY);
    const LabelledObjects oldCertificates =
        NoteLabelledObjects(Session(), CKO_CERTIFICATE, GetTokenFlag(), certLabel_);
    try {
        DoGenerate(bits);
    } catch (...) {
        DestroyLeftByFailedCreation(Session(), oldPublic);
        DestroyLeftByFailedCreation(Session(), oldPrivate);
        Restore(before);
        throw;
    }
    privateKeyKnown_ = true;
    // The old certificate belongs to the old key and goes with it.
    certificate_ = 0;
    RetireReplaced(before, {&oldPublic, &oldPrivate, &oldCertificates},
                   {publicKey_, privateKey_});
}

void MidAsymKeyPair::DestroyObjects() {
    FinishPendingOperation();
    FindPrivateKey();
    // An object that is gone already (removed by other software) is
    // forgotten like a destroyed one.
    if (publicKey_ != 0) {
        Session().DestroyObjectIfPresent(publicKey_);
        publicKey_ = 0;
    }
    if (privateKey_ != 0) {
        Session().DestroyObjectIfPresent(privateKey_);
        privateKey_ = 0;
        privateKeyKnown_ = false;
    }
    if (certificate_ != 0) {
        Session().DestroyObjectIfPresent(certificate_);
        certificate_ = 0;
    }
}

void MidAsymKeyPair::DestroyHandle(CK_OBJECT_HANDLE handle) {
    if (handle != 0) {
        Session().DestroyObjectIfPresent(handle);
    }
}

// ---- handles that other software made stale ------------------------------------------

bool MidAsymKeyPair::RefindStale(HandleKind kind) {
    switch (kind) {
    case HandleKind::PublicKey: {
        const CK_OBJECT_HANDLE old = publicKey_;
        publicKey_ = 0;
        FindPublicKey();
        return publicKey_ != 0 && publicKey_ != old;
    }
    case HandleKind::PrivateKey: {
        const CK_OBJECT_HANDLE old = privateKey_;
        privateKeyKnown_ = false;
        FindPrivateKey();
        return privateKey_ != 0 && privateKey_ != old;
    }
    case HandleKind::Certificate: {
        const CK_OBJECT_HANDLE old = certificate_;
        certificate_ = 0;
        FindCertificate();
        return certificate_ != 0 && certificate_ != old;
    }
    }
    return false;
}

template <class Op>
void MidAsymKeyPair::WithFreshHandle(HandleKind kind, Op&& op) {
    try {
        op();
    } catch (const CkException& e) {
        // One new search; when it finds no other object the refusal stands.
        if (!IsStaleHandleResult(GetCkErrNo(e)) || !RefindStale(kind)) {
            throw;
        }
        op();
    }
}

void MidAsymKeyPair::ReadPublicKeyAttributes(AttrTemplate& attributes) {
    WithFreshHandle(HandleKind::PublicKey,
                    [&] { Session().ReadAttributes(publicKey_, attributes); });
}

void MidAsymKeyPair::ReadKeyBitsFrom(CK_ATTRIBUTE_TYPE sizeAttribute) {
    if (GetPublicKeyHandle() == 0) {
        return;
    }
    AttrTemplate read;
    read.Add(sizeAttribute, nullptr, 0);
    Session().ReadAttributes(GetPublicKeyHandle(), read);
    const void* value = read.GetValue(sizeAttribute);
    CK_ULONG bits = 0;
    if (value != nullptr && read.GetValueLength(sizeAttribute) == sizeof(bits)) {
        std::memcpy(&bits, value, sizeof(bits));
    }
    SetKeyBits(static_cast<uint32_t>(bits));
}

void MidAsymKeyPair::AddKeyTemplateHead(AttrTemplate& t, CK_OBJECT_CLASS objectClass,
                                        bool privateFlag, CK_KEY_TYPE keyType) const {
    t.AddULong(CKA_CLASS, objectClass);
    t.AddBool(CKA_TOKEN, GetTokenFlag());
    t.AddBool(CKA_PRIVATE, privateFlag);
    t.AddULong(CKA_KEY_TYPE, keyType);
    t.AddLabel(GetKeyLabel());
}

void MidAsymKeyPair::GenerateObjects(CK_MECHANISM_TYPE mechanismType,
                                     AttrTemplate& publicTemplate,
                                     AttrTemplate& privateTemplate) {
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    Session().GenerateKeyPair(&mechanism, publicTemplate, privateTemplate, &publicKey,
                              &privateKey);
    SetPublicKeyHandle(publicKey);
    SetPrivateKeyHandle(privateKey, true);
}

void MidAsymKeyPair::ReplaceKeys(AttrTemplate* publicTemplate, AttrTemplate* privateTemplate,
                                 uint32_t bits) {
    FinishPendingOperation();
    if (privateTemplate != nullptr) {
        FindPrivateKey();
    }
    const Snapshot before = Save();
    LabelledObjects oldPublic;
    LabelledObjects oldPrivate;
    if (publicTemplate != nullptr) {
        oldPublic = NoteKeys(CKO_PUBLIC_KEY);
    }
    if (privateTemplate != nullptr) {
        oldPrivate = NoteKeys(CKO_PRIVATE_KEY);
    }
    CK_OBJECT_HANDLE newPublic = 0;
    CK_OBJECT_HANDLE newPrivate = 0;
    try {
        if (publicTemplate != nullptr) {
            Session().CreateObject(*publicTemplate, &newPublic);
        }
        if (privateTemplate != nullptr) {
            Session().CreateObject(*privateTemplate, &newPrivate);
        }
    } catch (...) {
        DestroyQuietly(Session(), {newPublic});
        if (publicTemplate != nullptr) {
            DestroyLeftByFailedCreation(Session(), oldPublic);
        }
        if (privateTemplate != nullptr) {
            DestroyLeftByFailedCreation(Session(), oldPrivate);
        }
        throw;
    }
    keyBits_ = bits;
    if (publicTemplate != nullptr) {
        publicKey_ = newPublic;
    }
    if (privateTemplate != nullptr) {
        privateKey_ = newPrivate;
        privateKeyKnown_ = true;
    }
    // A kind not replaced was noted as nothing.
    RetireReplaced(before, {&oldPublic, &oldPrivate}, {newPublic, newPrivate});
}

void MidAsymKeyPair::ForgetPrivateKey() {
    // An operation a query left active may use the private key; it ends here
    // too, so that nothing of the old login lingers in the session.
    FinishPendingOperation();
    privateKey_ = 0;
    privateKeyKnown_ = false;
}

void MidAsymKeyPair::ImportCertificate(const CK_BYTE* certificate, CK_ULONG length) {
    // The module is never handed bytes the caller did not give.
    if (certificate == nullptr || length == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    AttrTemplate create;
    AddLabelledObjectRows(create, CKO_CERTIFICATE, true, certLabel_);
    create.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    create.Add(CKA_SUBJECT, kCertificateSubject, kCertificateSubjectLength);
    create.Add(CKA_VALUE, certificate, length);
    certificate_ = CreateInPlaceOf(Session(), create, CKO_CERTIFICATE, true, certLabel_);
}

void MidAsymKeyPair::ReadCertificate(CK_BYTE* output, CK_ULONG* length) {
    if (length == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (certificate_ == 0) {
        *length = 0;
        ThrowCkError(CKR_OBJECT_HANDLE_INVALID);
    }
    WithFreshHandle(HandleKind::Certificate,
                    [&] { Session().ReadValueOut(certificate_, CKA_VALUE, output, length); });
}

// ---- cryptographic operations -----------------------------------------------------------

void MidAsymKeyPair::Encrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                             CK_ULONG* outputLength) {
    WithFreshHandle(HandleKind::PublicKey, [&] {
        RunOperation(OpKind::Encrypt, encryptMechanism_, publicKey_, input, inputLength, output,
                     outputLength);
    });
}

void MidAsymKeyPair::Decrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                             CK_ULONG* outputLength) {
    FindPrivateKey();
    WithFreshHandle(HandleKind::PrivateKey, [&] {
        RunOperation(OpKind::Decrypt, encryptMechanism_, privateKey_, input, inputLength, output,
                     outputLength);
    });
}

void MidAsymKeyPair::Sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                          CK_ULONG* signatureLength, ck_algo::AlgorithmId digest) {
    const auto found = signMechanisms_.find(digest);
    if (found == signMechanisms_.end()) {
        ThrowCkError(CKR_MECHANISM_INVALID);
    }
    FindPrivateKey();
    WithFreshHandle(HandleKind::PrivateKey, [&] {
        RunOperation(OpKind::Sign, found->second, privateKey_, data, dataLength, signature,
                     signatureLength);
    });
}

void MidAsymKeyPair::Verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                            CK_ULONG signatureLength, ck_algo::AlgorithmId digest) {
    const auto found = signMechanisms_.find(digest);
    if (found == signMechanisms_.end()) {
        ThrowCkError(CKR_MECHANISM_INVALID);
    }
    FinishPendingOperation();
    CK_MECHANISM mechanism{found->second, nullptr, 0};
    WithFreshHandle(HandleKind::PublicKey, [&] {
        Session().VerifyInit(&mechanism, publicKey_);
        Session().Verify(data, dataLength, signature, signatureLength);
    });
}

// ---- operations a length query leaves active ------------------------------------------------

void MidAsymKeyPair::InitOperation(OpKind kind, CK_MECHANISM_TYPE mechanismType,
                                   CK_OBJECT_HANDLE key, CK_ULONG inputLength) {
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    const auto init = [&] {
        switch (kind) {
        case OpKind::Sign:
            Session().SignInit(&mechanism, key);
            break;
        case OpKind::Decrypt:
            Session().DecryptInit(&mechanism, key);
            break;
        case OpKind::Encrypt:
            Session().EncryptInit(&mechanism, key);
            break;
        case OpKind::None:
            break;
        }
    };
    // An operation of this kind the pair does not know of (an Init the module
    // carried out but reported failed, a failed call the module did not end)
    // is finished like a pending one, with input of this call's length.
    InitEndingActive(init, [&] {
        pending_ = PendingOperation{kind, mechanismType, key, inputLength,
                                    kUnknownOperationScratch};
        FinishPendingOperation();
    });
}

void MidAsymKeyPair::SecondCall(OpKind kind, const CK_BYTE* input, CK_ULONG inputLength,
                                CK_BYTE* output, CK_ULONG* outputLength) {
    switch (kind) {
    case OpKind::Sign:
        Session().Sign(input, inputLength, output, outputLength);
        break;
    case OpKind::Decrypt:
        Session().Decrypt(input, inputLength, output, outputLength);
        break;
    case OpKind::Encrypt:
        Session().Encrypt(input, inputLength, output, outputLength);
        break;
    case OpKind::None:
        break;
    }
}

void MidAsymKeyPair::RunOperation(OpKind kind, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                                  const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                                  CK_ULONG* outputLength) {
    const bool resume = pending_.kind == kind && pending_.mechanism == mechanism &&
                        pending_.key == key;
    if (!resume) {
        FinishPendingOperation();
        InitOperation(kind, mechanism, key, inputLength);
    }
    // From here the module holds an active operation of this kind. Only a
    // length query and a too-small answer keep it; every other outcome of the
    // second call ends it.
    pending_ = PendingOperation{};
    const PendingOperation active{kind, mechanism, key, inputLength, 0};
    try {
        try {
            SecondCall(kind, input, inputLength, output, outputLength);
        } catch (const CkException& e) {
            // The module may have ended the remembered operation on its own
            // (its session was reset): begin it again once.
            if (!resume || GetCkErrNo(e) != CKR_OPERATION_NOT_INITIALIZED) {
                throw;
            }
            InitOperation(kind, mechanism, key, inputLength);
            SecondCall(kind, input, inputLength, output, outputLength);
        }
    } catch (const CkException& e) {
        if (GetCkErrNo(e) == CKR_BUFFER_TOO_SMALL) {
            pending_ = active;
            pending_.outputLength = outputLength != nullptr ? *outputLength : 0;
        }
        throw;
    }
    if (output == nullptr) {
        pending_ = active;
        pending_.outputLength = outputLength != nullptr ? *outputLength : 0;
    }
}

void MidAsymKeyPair::FinishPendingOperation() {
    if (pending_.kind == OpKind::None) {
        return;
    }
    const PendingOperation op = pending_;
    pending_ = PendingOperation{};

    // Any input of the remembered length ends the operation: either the
    // module computes a result, which is wiped unread, or it refuses the
    // input, which ends the operation as well.
    std::vector<CK_BYTE> input(op.inputLength != 0 ? op.inputLength : 1, 0);
    FinishIntoScratch(
        [&](CK_BYTE* scratch, CK_ULONG* length) {
            SecondCall(op.kind, input.data(), op.inputLength, scratch, length);
        },
        op.outputLength);
}
