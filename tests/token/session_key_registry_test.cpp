// The session-key registry: serials, dispatch, closing, and the operations
// with caller-supplied SM2 keys on a temporary pair of session objects.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_sm2_key_pair.h"
#include "token/session_key_registry.h"

namespace mid_test {
namespace {

// Sixteen bytes, a key length that both SM4 and AES accept. Some calls below also use the array as
// plain input, where its content doesn't matter.
const CK_BYTE kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

class RegistryTest : public MidTokenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MidTokenTest::SetUp());
        // Must follow the base SetUp, which adds the token and sets slot_.
        registry_.reset(new SessionKeyRegistry(slot_));
    }
    void TearDown() override {
        // The registry goes first, so the sessions of its keys end before the base closes own_.
        registry_.reset();
        MidTokenTest::TearDown();
    }

    std::unique_ptr<SessionKeyRegistry> registry_;
};

TEST_F(RegistryTest, SerialsGrowAndNameTheKeys) {
    const uint32_t a = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    const uint32_t b = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    // The key bytes are the same in both calls, so serials belong to each added key and not to its
    // content.
    EXPECT_GT(b, a);
    EXPECT_EQ(a, registry_->FindKey(a).GetId());
    EXPECT_EQ(b, registry_->FindKey(b).GetId());
    EXPECT_EQ(2u, registry_->KeyCount());
    // A failed creation adds nothing.
    EXPECT_EQ(CKR_VENDOR_KEY_TYPE_UNKNOWN, Thrown([&] { registry_->AddKey(9, kKey, 16); }));
    EXPECT_EQ(2u, registry_->KeyCount());
}

TEST_F(RegistryTest, DispatchRunsTheCipherOfTheKey) {
    const uint32_t s = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    const CK_BYTE iv[16] = {9};
    // 33 bytes are two full 16-byte blocks and one byte more, so padding has to fill a third
    // block.
    const std::vector<CK_BYTE> plain = Bytes("thirty-three bytes of plain text!");
    CK_BYTE cipher[64];
    CK_ULONG len = sizeof(cipher);
    registry_->CryptInit(s, iv, 16, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING, true);
    ASSERT_NO_THROW(
        registry_->Crypt(s, plain.data(), static_cast<CK_ULONG>(plain.size()), cipher, &len, true));
    // 33 bytes padded to the next multiple of 16 give 48.
    EXPECT_EQ(48u, len);
    CK_BYTE back[64];
    CK_ULONG part = sizeof(back);
    // A new init with the same IV switches the key to decryption; CBC needs that IV to recover the
    // first block.
    registry_->CryptInit(s, iv, 16, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING, false);
    ASSERT_NO_THROW(registry_->CryptUpdate(s, cipher, len, back, &part, false));
    // The final call writes behind what the update wrote, so its capacity is the rest of the
    // buffer. How the 33 bytes split between the two calls is left open; only their sum counts.
    CK_ULONG tail = sizeof(back) - part;
    ASSERT_NO_THROW(registry_->CryptFinal(s, back + part, &tail, false));
    EXPECT_EQ(plain, std::vector<CK_BYTE>(back, back + part + tail));
}

TEST_F(RegistryTest, UnknownSerialsFailBeforeAnyModuleCall) {
    const uint32_t s = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    SessionKeyRegistry other(slot_);
    // Belongs to a second registry on the same slot. The check at the end makes sure that closing
    // this serial through registry_ left the other registry's key alone.
    const uint32_t foreign = other.AddKey(SESSION_KEY_SM4, kKey, 16);
    ASSERT_NO_THROW(registry_->CloseKey(s));
    EXPECT_EQ(0u, registry_->KeyCount());

    CK_BYTE buf[32];
    CK_ULONG len = sizeof(buf);
    // Each operation takes a serial, so the loops below make 6 x 4 = 24 checks with the same
    // expected error.
    const std::function<void(uint32_t)> ops[] = {
        [&](uint32_t k) { registry_->FindKey(k); },
        [&](uint32_t k) { registry_->CryptInit(k, nullptr, 0, 0, 0, true); },
        [&](uint32_t k) { registry_->CryptUpdate(k, kKey, 16, buf, &len, true); },
        [&](uint32_t k) { registry_->CryptFinal(k, buf, &len, false); },
        [&](uint32_t k) { registry_->Crypt(k, kKey, 16, buf, &len, false); },
        [&](uint32_t k) { registry_->CloseKey(k); },
    };
    // Adding and closing keys has already called the module; clearing here lets the final size of
    // 0 prove that the lookup fails first.
    SoftTokenClearJournal();
    for (uint32_t serial : {s, foreign, 0u, 0x100u}) {
        for (const auto& op : ops) {
            EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Thrown([&] { op(serial); })) << serial;
        }
    }
    EXPECT_EQ(0u, SoftTokenJournalSize());
    EXPECT_NO_THROW(other.FindKey(foreign));
}

TEST_F(RegistryTest, AFailedCloseKeepsTheKey) {
    const uint32_t s = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    // Fails only the next destroy, so the second CloseKey at the end of the test can succeed.
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { registry_->CloseKey(s); }));
    EXPECT_EQ(1u, registry_->KeyCount());
    // The key is not just counted but still works after the failed close.
    EXPECT_NO_THROW(registry_->CryptInit(s, nullptr, 0, 0, 0, true));
    EXPECT_NO_THROW(registry_->CloseKey(s));
}

TEST_F(RegistryTest, ClearAndDestructionDestroyNoKeyObject) {
    const uint32_t a = registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    registry_->AddKey(SESSION_KEY_AES, kKey, 16);
    SoftTokenClearJournal();
    registry_->Clear();
    EXPECT_EQ(0u, registry_->KeyCount());
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Thrown([&] { registry_->FindKey(a); }));
    // Gives the destructor a key of its own to drop, since Clear has just emptied the registry.
    registry_->AddKey(SESSION_KEY_SM4, kKey, 16);
    // TearDown resets the same pointer again, which does nothing once it is empty.
    registry_.reset();
    EXPECT_EQ(0u, CountJournal("C_DestroyObject"));
    // Each key's session ended with it, and its session object with it.
    EXPECT_EQ(0u, SoftTokenObjectCount(slot_));
    // The session left over is own_, opened by the base fixture.
    EXPECT_EQ(1u, SoftTokenSessionCount(slot_));
}

// A caller's SM2 key pair, made by OpenSSL.
class ExtEccTest : public RegistryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        ASSERT_NE(nullptr, key);
        // An uncompressed point: one leading format byte, then 32 bytes of X and 32 bytes of Y, 65
        // in all.
        unsigned char point[65];
        size_t pointLen = 0;
        ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point,
                                                     sizeof(point), &pointLen));
        pub_.tag = KEY_RECORD_TAG_ECC_BLOB;
        // Starts at 1 to skip the format byte; X ends where Y begins, at offset 33.
        pub_.X.assign(point + 1, point + 33);
        pub_.Y.assign(point + 33, point + 65);
        // Starting from null makes OpenSSL allocate the number, which this function then owns and
        // must free.
        BIGNUM* d = nullptr;
        ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
        priv_.tag = KEY_RECORD_TAG_ECC_BLOB;
        priv_.D.assign(32, 0);
        // Pads on the left to the full 32 bytes. A private value that happens to need only 31
        // bytes would otherwise come out short and shift every byte.
        BN_bn2binpad(d, priv_.D.data(), 32);
        BN_clear_free(d);
        EVP_PKEY_free(key);
        // Taken after all other preparation, so a later count equal to it means that an operation
        // left no object behind.
        baseline_ = SoftTokenObjectCount(slot_);
        SoftTokenClearJournal();
    }

    // Both halves come from the same generated pair, so what one encrypts or signs the other can
    // decrypt or verify.
    Sm2PublicKeyData pub_;
    Sm2PrivateKeyData priv_;
    std::size_t baseline_ = 0;
};

TEST_F(ExtEccTest, EncryptThenDecryptWithTheLengthQuery) {
    const std::vector<CK_BYTE> plain = Bytes("session key 16 b");
    CK_ULONG len = 0;
    // A null output buffer asks only for the length; the next call passes that length as its
    // capacity and gets the written size back.
    ASSERT_NO_THROW(registry_->ExtEccEncrypt(pub_, plain.data(), 16, nullptr, &len));
    EXPECT_EQ(16u + 96u, len);
    std::vector<CK_BYTE> cipher(len);
    ASSERT_NO_THROW(registry_->ExtEccEncrypt(pub_, plain.data(), 16, cipher.data(), &len));
    ASSERT_EQ(112u, len);

    CK_ULONG backLen = 0;
    ASSERT_NO_THROW(registry_->ExtEccDecrypt(priv_, cipher.data(), len, nullptr, &backLen));
    std::vector<CK_BYTE> back(backLen);
    ASSERT_NO_THROW(registry_->ExtEccDecrypt(priv_, cipher.data(), len, back.data(), &backLen));
    // Compares only the backLen bytes that were written, so the length query may report more than
    // the 16 needed.
    EXPECT_EQ(plain, std::vector<CK_BYTE>(back.begin(), back.begin() + backLen));
    // Every temporary object is gone, and no login was needed.
    EXPECT_EQ(baseline_, SoftTokenObjectCount(slot_));
    EXPECT_EQ(0u, CountJournal("C_GetSessionInfo"));
}

TEST_F(ExtEccTest, SignThenVerify) {
    CK_BYTE digest[32];
    for (int i = 0; i < 32; ++i) {
        // The largest product is 31 * 7 = 217, so every value fits in a byte and all 32 differ.
        digest[i] = static_cast<CK_BYTE>(i * 7);
    }
    CK_ULONG sigLen = 0;
    ASSERT_NO_THROW(registry_->ExtEccSign(priv_, digest, 32, nullptr, &sigLen, ck_algo::ALG_SM3));
    ASSERT_EQ(64u, sigLen);
    CK_BYTE sig[64];
    // One byte less than the signature needs. The refused call must still report the full 64, and
    // a separate variable keeps sigLen intact for the real call.
    CK_ULONG small = 63;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Thrown([&] {
                  registry_->ExtEccSign(priv_, digest, 32, sig, &small, ck_algo::ALG_SM3);
              }));
    EXPECT_EQ(64u, small);
    ASSERT_NO_THROW(registry_->ExtEccSign(priv_, digest, 32, sig, &sigLen, ck_algo::ALG_SM3));
    EXPECT_NO_THROW(registry_->ExtEccVerify(pub_, digest, 32, sig, 64, ck_algo::ALG_SM3));
    // Changing a single bit of the signature is enough to make the verification fail.
    sig[0] ^= 0x80;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Thrown([&] {
                  registry_->ExtEccVerify(pub_, digest, 32, sig, 64, ck_algo::ALG_SM3);
              }));
    EXPECT_EQ(baseline_, SoftTokenObjectCount(slot_));
}

TEST_F(ExtEccTest, OtherDigestsFailAfterTheImportAndLeaveNothing) {
    CK_BYTE digest[32] = {};
    CK_BYTE sig[64];
    CK_ULONG sigLen = sizeof(sig);
    EXPECT_EQ(CKR_MECHANISM_INVALID, Thrown([&] {
                  registry_->ExtEccSign(priv_, digest, 32, sig, &sigLen, ck_algo::ALG_SHA1);
              }));
    // One created object shows that the key was imported before the digest was refused, and the
    // missing C_SignInit that no signing began.
    EXPECT_EQ(1u, CountJournal("C_CreateObject"));
    EXPECT_EQ(0u, CountJournal("C_SignInit"));
    EXPECT_EQ(CKR_MECHANISM_INVALID, Thrown([&] {
                  registry_->ExtEccVerify(pub_, digest, 32, sig, 64, ck_algo::ALG_SHA256);
              }));
    // The exceptions must not skip the cleanup: both imported keys are gone although neither
    // operation finished.
    EXPECT_EQ(baseline_, SoftTokenObjectCount(slot_));
}

// A user container that happens to be named like the temporary pair keeps
// its stored keys and certificate through every operation.
TEST_F(ExtEccTest, StoredTmpContainerIsNeverTouched) {
    // A login counts for all sessions the application has with the token, so this one through own_
    // also covers the sessions of the key pair.
    Login();
    MidSm2KeyPair stored(ck_algo::ALG_SM2, slot_, true, "TMPCONTAINER", 1, false);
    stored.Generate(256);
    const CK_BYTE cert[] = {0x30, 0x02, 0x05, 0x00};
    stored.ImportCertificate(cert, sizeof(cert));
    Sm2PublicKeyData storedPub;
    stored.ExportPublicKey(storedPub);
    // The stored pair's public key, private key and certificate.
    ASSERT_EQ(3u, SoftTokenTokenObjectCount(slot_));

    // The logged-in round has to come first, because it ends with the logout that sets up the
    // second round.
    for (bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn);
        // Cleared in each round, so the counts of four below don't add up over both.
        SoftTokenClearJournal();
        CK_BYTE digest[32] = {1, 2, 3};
        CK_BYTE sig[64];
        CK_ULONG sigLen = sizeof(sig);
        ASSERT_NO_THROW(registry_->ExtEccSign(priv_, digest, 32, sig, &sigLen, ck_algo::ALG_SM3));
        ASSERT_NO_THROW(registry_->ExtEccVerify(pub_, digest, 32, sig, 64, ck_algo::ALG_SM3));
        CK_BYTE cipher[128];
        CK_ULONG cipherLen = sizeof(cipher);
        ASSERT_NO_THROW(registry_->ExtEccEncrypt(pub_, digest, 16, cipher, &cipherLen));
        CK_BYTE back[32];
        CK_ULONG backLen = sizeof(back);
        ASSERT_NO_THROW(registry_->ExtEccDecrypt(priv_, cipher, cipherLen, back, &backLen));
        // Each operation destroyed exactly the one object it created.
        EXPECT_EQ(4u, CountJournal("C_CreateObject"));
        EXPECT_EQ(4u, CountJournal("C_DestroyObject"));
        if (loggedIn) {
            Logout();
        }
    }
    EXPECT_EQ(3u, SoftTokenTokenObjectCount(slot_));
    // The baseline was taken before the container was stored, so the difference must be its three
    // objects and nothing temporary.
    EXPECT_EQ(3u, SoftTokenObjectCount(slot_) - baseline_);

    // The stored pair is whole: found again, same public key, and its private
    // key signs what its public key verifies.
    Login();
    // A new object with the same name and index has to find the stored keys on the token instead
    // of relying on anything the first one remembers.
    MidSm2KeyPair again(ck_algo::ALG_SM2, slot_, true, "TMPCONTAINER", 1, false);
    EXPECT_EQ(7u, again.GetPresentObjects());
    Sm2PublicKeyData againPub;
    again.ExportPublicKey(againPub);
    EXPECT_EQ(storedPub.X, againPub.X);
    EXPECT_EQ(storedPub.Y, againPub.Y);
    CK_BYTE digest[32] = {9};
    CK_BYTE sig[64];
    CK_ULONG sigLen = sizeof(sig);
    ASSERT_NO_THROW(again.Sign(digest, 32, sig, &sigLen, ck_algo::ALG_SM3));
    EXPECT_NO_THROW(again.Verify(digest, 32, sig, 64, ck_algo::ALG_SM3));
}

}  // namespace
}  // namespace mid_test
