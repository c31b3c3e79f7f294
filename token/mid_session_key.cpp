#include "token/mid_session_key.h"

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_api.h"

MidSessionKey::MidSessionKey(SessionKeyAlg alg, CK_SLOT_ID slotId, const CK_BYTE* key,
                             CK_ULONG keyLength)
    : MidKeyObejct(alg, slotId, false) {
    FillMechanismTable();
    FillKeyTypeTable();
    CreateKeyObject(key, keyLength);
}

// The key object is a session object: it ends with the key's session.
MidSessionKey::~MidSessionKey() = default;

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
    keyHandle_ = 0;
    const auto keyType = keyTypes_.find(GetAlgorithm());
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
    if (encrypt) {
        Session().EncryptInit(&mechanism, keyHandle_);
    } else {
        Session().DecryptInit(&mechanism, keyHandle_);
    }
}

void MidSessionKey::CryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                                CK_ULONG* outputLength, bool encrypt) {
    if (encrypt) {
        Session().EncryptUpdate(input, inputLength, output, outputLength);
    } else {
        Session().DecryptUpdate(input, inputLength, output, outputLength);
    }
}

void MidSessionKey::CryptFinal(CK_BYTE* output, CK_ULONG* outputLength, bool encrypt) {
    if (encrypt) {
        Session().EncryptFinal(output, outputLength);
    } else {
        Session().DecryptFinal(output, outputLength);
    }
}

void MidSessionKey::Crypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                          CK_ULONG* outputLength, bool encrypt) {
    if (encrypt) {
        Session().Encrypt(input, inputLength, output, outputLength);
    } else {
        Session().Decrypt(input, inputLength, output, outputLength);
    }
}

void MidSessionKey::DestroyKeyObject() {
    if (keyHandle_ != 0) {
        // Gone already (an earlier destruction reported a failure after it
        // was done, or the session ended): forgotten all the same.
        Session().DestroyObjectIfPresent(keyHandle_);
        keyHandle_ = 0;
    }
}
