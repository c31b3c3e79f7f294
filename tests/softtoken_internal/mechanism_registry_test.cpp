// Which mechanism runs on which key, and what the token reports it has.
#include <algorithm>

#include <gtest/gtest.h>

#include "mech_test_support.h"
#include "softtoken/mech_registry.h"
#include "token/module_api.h"

namespace softtoken::testing {
namespace {

// One RSA and one SM2 pair, generated once and shared by the suite. The tests only start
// operations and process no data, so a small RSA key is enough.
class KeyFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_ = new KeyPair(GenerateRsa(512));
        sm2_ = new KeyPair(GenerateSm2());
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete sm2_;
    }
    static KeyPair* rsa_;
    static KeyPair* sm2_;
};
KeyPair* KeyFit::rsa_ = nullptr;
KeyPair* KeyFit::sm2_ = nullptr;

// Starts one operation per row and checks the exact refusal code. A key of the wrong type or class
// is inconsistent, a key whose own attribute forbids the use is not permitted, and a mechanism
// that cannot do the operation, or that the token lacks, is invalid.
TEST_F(KeyFit, MechanismKeyAndUse) {
    // Changed copies, so the shared pairs stay as generated for the other rows. Each copy differs
    // from its source in one attribute.
    AttributeMap noSign = sm2_->privateKey;
    noSign[CKA_SIGN] = Bool(false);
    AttributeMap noDecrypt = rsa_->privateKey;
    noDecrypt[CKA_DECRYPT] = Bool(false);
    // A key that does not say its type is expected to be refused like one of the wrong type, not
    // as an incomplete template.
    AttributeMap noType = rsa_->publicKey;
    noType.erase(CKA_KEY_TYPE);
    struct Case {
        const char* what;
        OpKind kind;
        CK_MECHANISM_TYPE mechanism;
        // Points at the fixture's maps or at the copies above, which outlive the table.
        const AttributeMap* key;
        CK_RV expected;
    } cases[] = {
        {"RSA signing with an SM2 key", OpKind::Sign, CKM_VENDOR_RSA_SHA1, &sm2_->privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"RSA encryption with an SM2 key", OpKind::Encrypt, CKM_RSA_PKCS, &sm2_->publicKey, CKR_KEY_TYPE_INCONSISTENT},
        {"SM2 signing with an RSA key", OpKind::Sign, CKM_VENDOR_SM2_SM3, &rsa_->privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"SM2 decryption with an RSA key", OpKind::Decrypt, CKM_VENDOR_SM2_ENCRYPT, &rsa_->privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"signing with a public key", OpKind::Sign, CKM_VENDOR_SM2_SM3, &sm2_->publicKey, CKR_KEY_TYPE_INCONSISTENT},
        {"encrypting with a private key", OpKind::Encrypt, CKM_RSA_PKCS, &rsa_->privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"a key without a type", OpKind::Encrypt, CKM_RSA_PKCS, &noType, CKR_KEY_TYPE_INCONSISTENT},
        {"CKA_SIGN false", OpKind::Sign, CKM_VENDOR_SM2_SM3, &noSign, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"CKA_DECRYPT false", OpKind::Decrypt, CKM_RSA_PKCS, &noDecrypt, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"the signing mechanism for encryption", OpKind::Encrypt, CKM_VENDOR_SM2_SM3, &sm2_->publicKey, CKR_MECHANISM_INVALID},
        {"the encryption mechanism for signing", OpKind::Sign, CKM_VENDOR_SM2_ENCRYPT, &sm2_->privateKey, CKR_MECHANISM_INVALID},
        {"the raw signing mechanism for decryption", OpKind::Decrypt, CKM_VENDOR_RSA_SHA1, &rsa_->privateKey, CKR_MECHANISM_INVALID},
        {"PKCS#1 v1.5 signing", OpKind::Sign, CKM_RSA_PKCS, &rsa_->privateKey, CKR_OK},
        {"a generation mechanism", OpKind::Sign, CKM_VENDOR_SM2_KEY_PAIR_GEN, &sm2_->privateKey, CKR_MECHANISM_INVALID},
        {"an unknown mechanism", OpKind::Sign, CKM_SHA1_RSA_PKCS, &rsa_->privateKey, CKR_MECHANISM_INVALID},
        {"RSA signing", OpKind::Sign, CKM_VENDOR_RSA_MD5, &rsa_->privateKey, CKR_OK},
        {"SM2 verification", OpKind::Verify, CKM_VENDOR_SM2_SM3, &sm2_->publicKey, CKR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pointer for every row, so an operation left from an earlier row cannot satisfy the
        // null check below.
        std::unique_ptr<CryptoOperation> op;
        CK_MECHANISM m{c.mechanism, nullptr, 0};
        EXPECT_EQ(StartOperation(c.kind, m, *c.key, op), c.expected);
        // The pointer must agree with the code: set after CKR_OK, null after a refusal. For the
        // row with CKA_SIGN false both sides are false.
        EXPECT_EQ(op != nullptr, c.expected == CKR_OK);
    }
}

// The list and the descriptions come from two calls that must agree: a mechanism is both listed
// and described, or neither.
TEST(MechanismList, WhatTheTokenHas) {
    const std::vector<CK_MECHANISM_TYPE> list = SupportedMechanisms();
    auto has = [&](CK_MECHANISM_TYPE m) { return std::find(list.begin(), list.end(), m) != list.end(); };
    for (CK_MECHANISM_TYPE m : {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_VENDOR_RSA_SHA1,
                                CKM_VENDOR_RSA_MD5, CKM_VENDOR_SM2_KEY_PAIR_GEN,
                                CKM_VENDOR_SM2_ENCRYPT, CKM_VENDOR_SM2_SM3, CKM_VENDOR_SM4_ECB,
                                CKM_VENDOR_SM4_CBC_PAD, CKM_VENDOR_SM4_ECB_PAD, CKM_AES_CBC_PAD,
                                CKM_DES_ECB, CKM_DES3_CBC}) {
        EXPECT_TRUE(has(m)) << std::hex << m;
        // Starts zeroed, so flags other than zero must have been written by DescribeMechanism.
        CK_MECHANISM_INFO info{};
        EXPECT_TRUE(mech::DescribeMechanism(m, info)) << std::hex << m;
        EXPECT_NE(info.flags, 0u);
    }
    // Mechanisms with defined constants that the token does not offer; asking for a description
    // must fail as well.
    for (CK_MECHANISM_TYPE m : {CKM_VENDOR_SM1_ECB, CKM_VENDOR_SSF33_CBC, CKM_IDEA_CBC}) {
        EXPECT_FALSE(has(m)) << std::hex << m;
        CK_MECHANISM_INFO info{};
        EXPECT_FALSE(mech::DescribeMechanism(m, info));
    }
    CK_MECHANISM_INFO info{};
    ASSERT_TRUE(mech::DescribeMechanism(CKM_VENDOR_SM2_SM3, info));
    // Compares the whole flag word, so an extra flag such as encryption fails too. KeyFit expects
    // the matching refusal when this mechanism is started for encryption.
    EXPECT_EQ(info.flags, CKF_SIGN | CKF_VERIFY);
    // In bits, the same size GenerateSm2 asks for.
    EXPECT_EQ(info.ulMinKeySize, 256u);
}

// CompleteKeyObject edits the map in place, hence the copy taken before the call. Keys it cannot
// complete are refused with a code that tells an unsupported type from a missing one.
TEST(KeyObjects, ObjectsThatAreNotKeysStayAsTheyCame) {
    AttributeMap data;
    // The 4-byte form on purpose: where CK_ULONG has 8 bytes, widening this value would show up as
    // a difference from the copy.
    data[CKA_CLASS] = Ulong4(CKO_DATA);
    data[CKA_VALUE] = {1, 2, 3};
    const AttributeMap before = data;
    EXPECT_EQ(CompleteKeyObject(data), CKR_OK);
    EXPECT_EQ(data, before);

    // The type is present but not one the token handles, so the value is at fault; below, the type
    // is absent and the template is incomplete.
    AttributeMap ec;
    ec[CKA_CLASS] = Ulong(CKO_PUBLIC_KEY);
    ec[CKA_KEY_TYPE] = Ulong(CKK_EC);
    EXPECT_EQ(CompleteKeyObject(ec), CKR_ATTRIBUTE_VALUE_INVALID);
    AttributeMap noType;
    noType[CKA_CLASS] = Ulong(CKO_PRIVATE_KEY);
    EXPECT_EQ(CompleteKeyObject(noType), CKR_TEMPLATE_INCOMPLETE);

    // The templates are empty as well, yet the code must name the mechanism. RSA generation
    // without a size, by contrast, reports an incomplete template.
    AttributeMap pub, priv;
    CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    EXPECT_EQ(GenerateKeyPair(m, pub, priv), CKR_MECHANISM_INVALID);
}

}  // namespace
}  // namespace softtoken::testing
