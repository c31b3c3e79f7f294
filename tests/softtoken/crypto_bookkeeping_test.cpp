// The core's bookkeeping of cryptographic operations and key-pair generation.
#include <algorithm>
#include <cstring>
#include <string>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

class SoftTokenCrypto : public SoftTokenTest {
protected:
    // Asks for the number of mechanisms first and then fetches the list. Tests call this to skip
    // themselves when the module does not offer an algorithm.
    bool Supports(CK_MECHANISM_TYPE m) {
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, p11->C_GetMechanismList(slot, nullptr, &n));
        std::vector<CK_MECHANISM_TYPE> list(n);
        EXPECT_EQ(CKR_OK, p11->C_GetMechanismList(slot, list.data(), &n));
        return std::find(list.begin(), list.end(), m) != list.end();
    }

    // Makes a session object, so the key goes away with the session. EXPECT is used because ASSERT
    // cannot return from a function with a result; on failure the caller gets whatever is in key,
    // which starts at 0.
    CK_OBJECT_HANDLE Sm4Key(CK_SESSION_HANDLE s) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_VENDOR_SM4;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        CK_BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                            {CKA_TOKEN, &no, 1},
                            {CKA_KEY_TYPE, &type, sizeof(type)},
                            {CKA_ENCRYPT, &yes, 1},
                            {CKA_VALUE, value, sizeof(value)}};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, t, 5, &key));
        return key;
    }
};

TEST_F(SoftTokenCrypto, OneOperationPerKindUntilItEnds) {
    if (!Supports(CKM_VENDOR_SM4_ECB)) GTEST_SKIP() << "SM4 not available";
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_HANDLE key = Sm4Key(s);
    CK_MECHANISM m = {CKM_VENDOR_SM4_ECB, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11->C_EncryptInit(s, &m, key));
    // A second Init is refused and does not replace the first; the C_Encrypt calls below still run
    // on the original operation.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_EncryptInit(s, &m, key));
    // Another kind may be active at the same time.
    ASSERT_EQ(CKR_OK, p11->C_DecryptInit(s, &m, key));
    CK_BYTE in[16] = {0}, out[16];
    CK_ULONG len = 0;
    // The length query keeps the operation.
    ASSERT_EQ(CKR_OK, p11->C_Encrypt(s, in, sizeof(in), nullptr, &len));
    EXPECT_EQ(16u, len);
    // The length is both input and output, so it is set to the buffer's size again before every
    // call that delivers data.
    len = sizeof(out);
    ASSERT_EQ(CKR_OK, p11->C_Encrypt(s, in, sizeof(in), out, &len));
    // Delivering the output ended the encryption. The decryption started beside it is untouched
    // and still turns the block back below.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Encrypt(s, in, sizeof(in), out, &len));
    CK_BYTE back[16];
    len = sizeof(back);
    ASSERT_EQ(CKR_OK, p11->C_Decrypt(s, out, sizeof(out), back, &len));
    EXPECT_EQ(0, std::memcmp(back, in, sizeof(in)));
    // Closing the session ends its key too.
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(s));
    CK_SESSION_HANDLE t = Open(false);
    // The new session cannot use the old handle, because the key was an object of the session that
    // was closed.
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_EncryptInit(t, &m, key));
}

TEST_F(SoftTokenCrypto, DestroyingTheKeyLeavesTheOperationUsable) {
    if (!Supports(CKM_VENDOR_SM4_ECB)) GTEST_SKIP() << "SM4 not available";
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_HANDLE key = Sm4Key(s);
    CK_MECHANISM m = {CKM_VENDOR_SM4_ECB, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11->C_EncryptInit(s, &m, key));
    ASSERT_EQ(CKR_OK, p11->C_DestroyObject(s, key));
    CK_BYTE in[16] = {0}, out[16];
    CK_ULONG len = sizeof(out);
    // The operation must have everything it needs from C_EncryptInit on; looking the key up again
    // by its handle would fail here.
    EXPECT_EQ(CKR_OK, p11->C_Encrypt(s, in, sizeof(in), out, &len));
}

// What an armed failure of either form leaves of an encryption: a failed
// step ends it unless the failure is CKR_BUFFER_TOO_SMALL; a failed Init
// leaves one only when it was carried out.
struct ArmedCryptoCase {
    const char* entry;
    // False makes the armed value take the place of the call; true lets the call do its work first
    // and then replaces its answer.
    bool afterCall;
    CK_RV value;
    bool operationActive;
};

class SoftTokenArmedCrypto : public SoftTokenCrypto,
                             public ::testing::WithParamInterface<ArmedCryptoCase> {};

TEST_P(SoftTokenArmedCrypto, LeavesTheOperationAsPkcs11Says) {
    if (!Supports(CKM_VENDOR_SM4_ECB)) GTEST_SKIP() << "SM4 not available";
    const ArmedCryptoCase& c = GetParam();
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_HANDLE key = Sm4Key(s);
    CK_MECHANISM m = {CKM_VENDOR_SM4_ECB, nullptr, 0};
    const bool failInit = std::string(c.entry) == "C_EncryptInit";
    // An Init under test has to start with no operation active; one left from an earlier call
    // would hide whether the failing Init made its own.
    if (!failInit) {
        ASSERT_EQ(CKR_OK, p11->C_EncryptInit(s, &m, key));
    }
    if (c.afterCall) {
        SoftTokenFailNextAfterCall(c.entry, c.value);
    } else {
        SoftTokenFailNext(c.entry, c.value);
    }
    CK_BYTE in[16] = {0}, out[16];
    CK_ULONG len = sizeof(out);
    if (failInit) {
        EXPECT_EQ(c.value, p11->C_EncryptInit(s, &m, key));
    } else {
        // With an output buffer the step would end the operation anyway.
        EXPECT_EQ(c.value, p11->C_Encrypt(s, in, sizeof(in), nullptr, &len));
    }
    // This Init is the probe: it is refused if an operation survived and starts a new one if not.
    // Either way one is active afterwards, so the C_Encrypt that follows must succeed.
    EXPECT_EQ(c.operationActive ? CKR_OPERATION_ACTIVE : CKR_OK, p11->C_EncryptInit(s, &m, key));
    len = sizeof(out);
    EXPECT_EQ(CKR_OK, p11->C_Encrypt(s, in, sizeof(in), out, &len));
}

// The second case completes a length query, which normally keeps the operation, but the reported
// device error still ends it. In the last case Init was carried out before its error, so its
// operation stays.
INSTANTIATE_TEST_SUITE_P(
    Forms, SoftTokenArmedCrypto,
    ::testing::Values(ArmedCryptoCase{"C_Encrypt", false, CKR_DEVICE_ERROR, false},
                      ArmedCryptoCase{"C_Encrypt", true, CKR_DEVICE_ERROR, false},
                      ArmedCryptoCase{"C_Encrypt", false, CKR_BUFFER_TOO_SMALL, true},
                      ArmedCryptoCase{"C_EncryptInit", false, CKR_DEVICE_ERROR, false},
                      ArmedCryptoCase{"C_EncryptInit", true, CKR_DEVICE_ERROR, true}));

TEST_F(SoftTokenCrypto, GeneratedPairsAreTwoObjects) {
    if (!Supports(CKM_VENDOR_SM2_KEY_PAIR_GEN)) GTEST_SKIP() << "SM2 not available";
    CK_SESSION_HANDLE s = Open(true);
    CK_MECHANISM m = {CKM_VENDOR_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE type = CKK_VENDOR_SM2;
    CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &type, sizeof(type)}};
    // CKA_PRIVATE is left out on purpose of the default: the refusal below depends on it.
    CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &type, sizeof(type)}};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // The private key is private by default: a user must be logged in.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11->C_GenerateKeyPair(s, &m, pubT, 2, privT, 2, &pub, &priv));
    ASSERT_EQ(CKR_OK, LoginUser(s));
    ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(s, &m, pubT, 2, privT, 2, &pub, &priv));
    // Exactly two also shows that the refused attempt left no half of a pair behind.
    EXPECT_EQ(2u, SoftTokenTokenObjectCount(slot));
    EXPECT_EQ(2u, SoftTokenLastTemplateSize("C_GenerateKeyPair:public"));
    CK_BYTE d[64];
    CK_ATTRIBUTE rows[] = {{CKA_VENDOR_SM2_D, d, sizeof(d)}};
    // The buffer has ample room at 64 bytes, so the refusal is about the private value being
    // sensitive and not about its size.
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, p11->C_GetAttributeValue(s, priv, rows, 1));
    // A null pointer asks only for the length, which is 32 bytes for a 256-bit coordinate.
    CK_ATTRIBUTE x = {CKA_VENDOR_SM2_X, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, pub, &x, 1));
    EXPECT_EQ(32u, x.ulValueLen);
}

}  // namespace
}  // namespace softtoken_test
