/*
 * Holds one symmetric key as a session object and runs encryption and decryption with it through
 * the key's own session. Two tables, filled before the key is created, translate the algorithm to
 * a key type and the algorithm, mode and padding to a mechanism. A caller starts with CryptInit,
 * then uses either Crypt once or CryptUpdate and CryptFinal. After each call the step reached is
 * noted for that direction, so that the next CryptInit can end whatever the module still holds
 * active.
 */
#include "token/mid_session_key.h"

#include "token/active_operation.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_api.h"

namespace {

// Output room of a call that ends an operation: what one block and its
// padding can give. A larger answer is followed (see FinishIntoScratch).
constexpr CK_ULONG kScratchLength = 64;
// Input of a single-part call that ends an operation: one block of zeros.
// Whatever the module makes of it (a result, or a refusal of the data), the
// operation ends.
constexpr CK_ULONG kEndingInputLength = 16;

}  // namespace

// The base opens the session before this body runs. If the key cannot be created, the exception
// leaves the constructor and the base closes that session again, so no half-made key remains. The
// token flag is fixed to false.
MidSessionKey::MidSessionKey(SessionKeyAlg alg, CK_SLOT_ID slotId, const CK_BYTE* key,
                             CK_ULONG keyLength)
    : MidKeyObejct(alg, slotId, false) {
    FillMechanismTable();
    FillKeyTypeTable();
    CreateKeyObject(key, keyLength);
}

// The key object is a session object: it ends with the key's session.
MidSessionKey::~MidSessionKey() = default;

// Each combination of algorithm, mode and padding stands in at most one row, so FindMechanism has
// no ties to break. DES, triple DES, IDEA and AES have no row for ECB with padding; the SM1, SSF33
// and SM4 rows cover all four combinations.
void MidSessionKey::FillMechanismTable() {
    struct Row {
        CK_MECHANISM_TYPE mechanism;
        SessionKeyMechanism use;
    };
    static const Row kRows[] = {
        {CKM_DES_ECB, {SESSION_KEY_DES, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_DES_CBC, {SESSION_KEY_DES, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_DES_CBC_PAD, {SESSION_KEY_DES, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_DES3_ECB, {SESSION_KEY_DES3, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_DES3_CBC, {SESSION_KEY_DES3, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_DES3_CBC_PAD, {SESSION_KEY_DES3, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_IDEA_ECB, {SESSION_KEY_IDEA, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_IDEA_CBC, {SESSION_KEY_IDEA, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_IDEA_CBC_PAD, {SESSION_KEY_IDEA, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_AES_ECB, {SESSION_KEY_AES, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_AES_CBC, {SESSION_KEY_AES, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_AES_CBC_PAD, {SESSION_KEY_AES, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SM1_ECB, {SESSION_KEY_SM1, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SM1_CBC, {SESSION_KEY_SM1, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SM1_ECB_PAD, {SESSION_KEY_SM1, SESSION_KEY_MODE_ECB, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SM1_CBC_PAD, {SESSION_KEY_SM1, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SSF33_ECB, {SESSION_KEY_SSF33, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SSF33_CBC, {SESSION_KEY_SSF33, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SSF33_ECB_PAD, {SESSION_KEY_SSF33, SESSION_KEY_MODE_ECB, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SSF33_CBC_PAD, {SESSION_KEY_SSF33, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SM4_ECB, {SESSION_KEY_SM4, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SM4_CBC, {SESSION_KEY_SM4, SESSION_KEY_MODE_CBC, SESSION_KEY_NO_PADDING}},
        {CKM_VENDOR_SM4_ECB_PAD, {SESSION_KEY_SM4, SESSION_KEY_MODE_ECB, SESSION_KEY_PADDING}},
        {CKM_VENDOR_SM4_CBC_PAD, {SESSION_KEY_SM4, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING}},
    };
    for (const Row& row : kRows) {
        mechanisms_.emplace(row.mechanism, row.use);
    }
}

// An algorithm needs an entry here as well as rows in the mechanism table: without the entry its
// key cannot be created, without the rows CryptInit finds no mechanism.
void MidSessionKey::FillKeyTypeTable() {
    keyTypes_.emplace(SESSION_KEY_DES, CKK_DES);
    keyTypes_.emplace(SESSION_KEY_DES3, CKK_DES3);
    keyTypes_.emplace(SESSION_KEY_IDEA, CKK_IDEA);
    keyTypes_.emplace(SESSION_KEY_AES, CKK_AES);
    keyTypes_.emplace(SESSION_KEY_SM1, CKK_VENDOR_SM1);
    keyTypes_.emplace(SESSION_KEY_SSF33, CKK_VENDOR_SSF33);
    keyTypes_.emplace(SESSION_KEY_SM4, CKK_VENDOR_SM4);
}

void MidSessionKey::CreateKeyObject(const CK_BYTE* key, CK_ULONG keyLength) {
    // Stays 0 until the module has created the object, so a throw on the way leaves no handle that
    // DestroyKeyObject would act on.
    keyHandle_ = 0;
    const auto keyType = keyTypes_.find(GetAlgorithm());
    // An unknown algorithm is refused here, before any object is created. The length of the key
    // bytes is not compared with the key type; it goes to the module as given.
    if (keyType == keyTypes_.end()) {
        ThrowCkError(CKR_VENDOR_KEY_TYPE_UNKNOWN);
    }
    AttrTemplate create;
    create.AddULong(CKA_CLASS, CKO_SECRET_KEY);
    create.AddBool(CKA_TOKEN, false);
    create.AddULong(CKA_KEY_TYPE, keyType->second);
    create.AddBool(CKA_ENCRYPT, true);
    create.Add(CKA_VALUE, key, keyLength);
    CK_OBJECT_HANDLE handle = 0;
    Session().CreateObject(create, &handle);
    keyHandle_ = handle;
}

// Looks the mechanism up by its use. For an AES key, CBC with padding gives CKM_AES_CBC_PAD, while
// ECB with padding matches no row and ends in CKR_MECHANISM_INVALID.
CK_MECHANISM_TYPE MidSessionKey::FindMechanism(uint32_t mode, uint32_t padding) const {
    // The map runs in ascending mechanism order.
    for (const auto& row : mechanisms_) {
        if (row.second.alg == GetAlgorithm() && row.second.mode == mode &&
            row.second.padding == padding) {
            return row.first;
        }
    }
    ThrowCkError(CKR_MECHANISM_INVALID);
}

void MidSessionKey::CryptInit(const CK_BYTE* iv, CK_ULONG ivLength, uint32_t mode,
                              uint32_t padding, bool encrypt) {
    // The module only reads the parameter.
    CK_MECHANISM mechanism{FindMechanism(mode, padding), const_cast<CK_BYTE*>(iv), ivLength};
    // The mechanism is found by now, so an unsupported mode or padding has already thrown with the
    // running operation untouched. The reference points at the stored step itself: the reset in
    // EndActiveOperation shows through it, and it stays None when the Init below throws.
    Step& step = ActiveStep(encrypt);
    if (step != Step::None) {
        EndActiveOperation(encrypt, step);
    }
    // An operation this key did not see begin or end (an Init the module
    // began but reported as failed, a failed call the module kept) is ended
    // as a multi-part one, or as a single-part one when the module will not
    // take a final call now, and the Init tried once more.
    InitEndingActive([&] { InitOnce(&mechanism, encrypt); },
                     [&] {
                         if (EndActiveOperation(encrypt, Step::MultiPart) ==
                             CKR_OPERATION_ACTIVE) {
                             EndActiveOperation(encrypt, Step::SinglePart);
                         }
                     });
    // Reached only when the Init succeeded, at the first try or the second.
    step = Step::Initialised;
}

void MidSessionKey::InitOnce(CK_MECHANISM* mechanism, bool encrypt) {
    if (encrypt) {
        Session().EncryptInit(mechanism, keyHandle_);
    } else {
        Session().DecryptInit(mechanism, keyHandle_);
    }
}

// May be called repeatedly between CryptInit and CryptFinal. A successful call leaves the
// operation active, also when it was only a length query, so the step becomes MultiPart in either
// case.
void MidSessionKey::CryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                                CK_ULONG* outputLength, bool encrypt) {
    try {
        if (encrypt) {
            Session().EncryptUpdate(input, inputLength, output, outputLength);
        } else {
            Session().DecryptUpdate(input, inputLength, output, outputLength);
        }
    } catch (const CkException& e) {
        NoteFailure(encrypt, Step::MultiPart, GetCkErrNo(e));
        throw;
    }
    ActiveStep(encrypt) = Step::MultiPart;
}

// A null output only asks for the length and does not end the operation, so the step stays
// MultiPart and the caller can call again with a buffer. A successful call with a buffer ends it.
void MidSessionKey::CryptFinal(CK_BYTE* output, CK_ULONG* outputLength, bool encrypt) {
    try {
        if (encrypt) {
            Session().EncryptFinal(output, outputLength);
        } else {
            Session().DecryptFinal(output, outputLength);
        }
    } catch (const CkException& e) {
        NoteFailure(encrypt, Step::MultiPart, GetCkErrNo(e));
        throw;
    }
    ActiveStep(encrypt) = output == nullptr ? Step::MultiPart : Step::None;
}

// The single-part form. After a length query the step is SinglePart, not MultiPart, because a
// module that has begun a single-part operation may refuse a final call; EndActiveOperation picks
// its closing call by this difference.
void MidSessionKey::Crypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                          CK_ULONG* outputLength, bool encrypt) {
    try {
        if (encrypt) {
            Session().Encrypt(input, inputLength, output, outputLength);
        } else {
            Session().Decrypt(input, inputLength, output, outputLength);
        }
    } catch (const CkException& e) {
        NoteFailure(encrypt, Step::SinglePart, GetCkErrNo(e));
        throw;
    }
    ActiveStep(encrypt) = output == nullptr ? Step::SinglePart : Step::None;
}

// Keeps the noted step in line with the module after a failed call. PKCS#11 leaves an operation
// active after CKR_BUFFER_TOO_SMALL, so the step becomes the kind of call that failed; other
// errors end the operation and clear it.
void MidSessionKey::NoteFailure(bool encrypt, Step kept, CK_RV rv) {
    // This answer does not show that the noted operation has ended, so the step stays as it was.
    if (rv == CKR_OPERATION_ACTIVE) {
        return;
    }
    ActiveStep(encrypt) = rv == CKR_BUFFER_TOO_SMALL ? kept : Step::None;
}

// Ends an operation by completing it and discarding the result. The returned code lets CryptInit
// see that the module refused this kind of ending and try the other kind.
CK_RV MidSessionKey::EndActiveOperation(bool encrypt, Step step) {
    // Cleared before the module is called, so the step is None however the ending turns out.
    ActiveStep(encrypt) = Step::None;
    const CK_BYTE input[kEndingInputLength] = {};
    return FinishIntoScratch(
        [&](CK_BYTE* scratch, CK_ULONG* length) {
            // Initialised takes the final-call branch together with MultiPart: an operation that
            // was begun but has had no data is ended by a final call.
            if (step == Step::SinglePart) {
                if (encrypt) {
                    Session().Encrypt(input, kEndingInputLength, scratch, length);
                } else {
                    Session().Decrypt(input, kEndingInputLength, scratch, length);
                }
            } else if (encrypt) {
                Session().EncryptFinal(scratch, length);
            } else {
                Session().DecryptFinal(scratch, length);
            }
        },
        kScratchLength);
}

void MidSessionKey::DestroyKeyObject() {
    if (keyHandle_ != 0) {
        // Gone already (an earlier destruction reported a failure after it
        // was done, or the session ended): forgotten all the same.
        Session().DestroyObjectIfPresent(keyHandle_);
        // Cleared only after the call returns: if it throws, the handle is kept and the
        // destruction can be tried again. Once it is 0, a further call does nothing.
        keyHandle_ = 0;
    }
}
