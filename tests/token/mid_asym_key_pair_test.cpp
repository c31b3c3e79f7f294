// Key pairs on the token: labels, the private-key rule, present objects,
// certificates, destruction, and the mechanism checks.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_factory.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"

namespace mid_test {
namespace {

// Adds a stored pair to the token fixture. Tests that need objects already on the token call
// StoreSm2Pair and then build their own pair object to find them.
class KeyPairTest : public MidTokenTest {
protected:
    // A stored SM2 pair (keys and certificate) of container "Box", key spec 2,
    // made while logged in; the test is logged out afterwards.
    void StoreSm2Pair() {
        Login();
        // The objects stay on the token when maker goes out of scope at the end of this function.
        // The login is needed because Generate refuses to run without one for a stored pair.
        MidSm2KeyPair maker(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
        maker.Generate(256);
        const CK_BYTE cert[] = {0x30, 0x01, 0x00};
        maker.ImportCertificate(cert, sizeof(cert));
        Logout();
        SoftTokenClearJournal();
    }
};

struct LabelCase {
    ck_algo::AlgorithmId alg;
    const char* name;
    uint32_t keySpec;
    bool amp;
    const char* keyLabel;
    const char* certLabel;
};

// A key label is the name, an & if amp is set, the algorithm's part and the key spec: ABC, true,
// SM2 and 2 give ABC&SM2Key2. The certificate label has no algorithm part, so an SM2 and an RSA
// pair with the same name, key spec and amp share ABC&Cert2. The & is added whatever the name ends
// with, which is why X& becomes X&&RSAKey1.
TEST_F(KeyPairTest, LabelsFollowTheContainerForm) {
    const LabelCase cases[] = {
        {ck_algo::ALG_SM2, "ABC", 2, true, "ABC&SM2Key2", "ABC&Cert2"},
        {ck_algo::ALG_SM2, "ABC", 1, false, "ABCSM2Key1", "ABCCert1"},
        {ck_algo::ALG_RSA, "ABC", 2, true, "ABC&RSAKey2", "ABC&Cert2"},
        {ck_algo::ALG_RSA, "ABC", 1, false, "ABCRSAKey1", "ABCCert1"},
        {ck_algo::ALG_RSA, "X&", 1, true, "X&&RSAKey1", "X&&Cert1"},
        {ck_algo::ALG_SM2, "TMPCONTAINER", 1, false, "TMPCONTAINERSM2Key1", "TMPCONTAINERCert1"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.keyLabel);
        std::unique_ptr<MidAsymKeyPair> pair =
            MidFactory::Instance().CreateKeyPair(slot_, c.alg, true, c.name, c.keySpec, c.amp);
        EXPECT_EQ(c.keyLabel, pair->GetKeyLabel());
        EXPECT_EQ(c.certLabel, pair->GetCertLabel());
        EXPECT_EQ(c.alg, pair->GetAlgorithm());
    }
}

TEST_F(KeyPairTest, MechanismsOfTheTwoKinds) {
    MidRsaKeyPair rsa(ck_algo::ALG_RSA, slot_, true, "Box", 1, false);
    MidSm2KeyPair sm2(ck_algo::ALG_SM2, slot_, true, "Box", 1, false);
    EXPECT_EQ((MidAsymKeyPair::SignMechanismMap{{ck_algo::ALG_MD5, CKM_VENDOR_RSA_MD5},
                                                {ck_algo::ALG_SHA1, CKM_VENDOR_RSA_SHA1}}),
              rsa.GetSignMechanisms());
    EXPECT_EQ(CKM_RSA_PKCS, rsa.GetEncryptMechanism());
    EXPECT_EQ((MidAsymKeyPair::SignMechanismMap{{ck_algo::ALG_SM3, CKM_VENDOR_SM2_SM3}}),
              sm2.GetSignMechanisms());
    EXPECT_EQ(CKM_VENDOR_SM2_ENCRYPT, sm2.GetEncryptMechanism());

    // A digest without a mechanism fails before any module call, login or not.
    SoftTokenClearJournal();
    CK_BYTE data[32] = {};
    CK_BYTE sig[256] = {};
    CK_ULONG len = sizeof(sig);
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              Thrown([&] { rsa.Sign(data, 32, sig, &len, ck_algo::ALG_SM3); }));
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              Thrown([&] { sm2.Sign(data, 32, sig, &len, ck_algo::ALG_SHA1); }));
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              Thrown([&] { sm2.Verify(data, 32, sig, 64, ck_algo::ALG_SHA256); }));
    EXPECT_EQ(0u, SoftTokenJournalSize());
}

// Each use must be turned away by the login check alone. A single C_GetSessionInfo in the journal
// means that no search, Init or create call reached the module, so a refused call can't leave an
// operation or an object behind.
TEST_F(KeyPairTest, PrivateKeyUseWithoutLoginStopsAfterOneSessionQuery) {
    StoreSm2Pair();
    struct Use {
        const char* name;
        std::function<void(MidSm2KeyPair&)> run;
    };
    CK_BYTE buffer[256] = {};
    CK_ULONG length = sizeof(buffer);
    Sm2PrivateKeyData d;
    // A non-zero value, since the token refuses a private value of 0 with
    // CKR_ATTRIBUTE_VALUE_INVALID and this test is about the login.
    d.D.assign(32, 7);
    const Use uses[] = {
        {"Sign", [&](MidSm2KeyPair& p) { p.Sign(buffer, 32, buffer, &length, ck_algo::ALG_SM3); }},
        {"Decrypt", [&](MidSm2KeyPair& p) { p.Decrypt(buffer, 128, buffer, &length); }},
        {"FindPrivateKey", [&](MidSm2KeyPair& p) { p.FindPrivateKey(); }},
        {"DestroyObjects", [&](MidSm2KeyPair& p) { p.DestroyObjects(); }},
        {"Generate", [&](MidSm2KeyPair& p) { p.Generate(256); }},
        {"ImportPrivateKey", [&](MidSm2KeyPair& p) { p.ImportPrivateKey(d); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        // A fresh pair for each use keeps one use from affecting the next. The journal is cleared
        // after its construction, so calls made there are not counted.
        MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
        const std::size_t objects = SoftTokenObjectCount(slot_);
        SoftTokenClearJournal();
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, Thrown([&] { use.run(pair); }));
        EXPECT_EQ(std::vector<std::string>{"C_GetSessionInfo"}, SoftTokenJournal());
        EXPECT_EQ(objects, SoftTokenObjectCount(slot_));
        EXPECT_EQ(0u, pair.GetPrivateKeyHandle());
        EXPECT_NE(0u, pair.GetPublicKeyHandle());
        EXPECT_NE(0u, pair.GetCertificateHandle());
    }
}

TEST_F(KeyPairTest, AKnownPrivateKeyIsUsedWithoutChecksUntilForgotten) {
    Login();
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    pair.Generate(256);
    CK_BYTE digest[32] = {1};
    CK_BYTE sig[64];
    CK_ULONG len = sizeof(sig);
    SoftTokenClearJournal();
    ASSERT_NO_THROW(pair.Sign(digest, 32, sig, &len, ck_algo::ALG_SM3));
    // Generate left the handle in the pair, so Sign goes straight to the module, with no login
    // query and no search.
    EXPECT_EQ((std::vector<std::string>{"C_SignInit", "C_Sign"}), SoftTokenJournal());

    pair.ForgetPrivateKey();
    EXPECT_FALSE(pair.IsPrivateKeyKnown());
    EXPECT_EQ(0u, pair.GetPrivateKeyHandle());
    SoftTokenClearJournal();
    len = sizeof(sig);
    ASSERT_NO_THROW(pair.Sign(digest, 32, sig, &len, ck_algo::ALG_SM3));
    // With the handle dropped, Sign first queries the session state, then runs one complete
    // search, closed by C_FindObjectsFinal, and only then begins the signature. ForgetPrivateKey
    // did not remove the key object, so the search finds it.
    EXPECT_EQ((std::vector<std::string>{"C_GetSessionInfo", "C_FindObjectsInit", "C_FindObjects",
                                        "C_FindObjectsFinal", "C_SignInit", "C_Sign"}),
              SoftTokenJournal());
    EXPECT_TRUE(pair.IsPrivateKeyKnown());
}

TEST_F(KeyPairTest, TemporaryFormNeedsNoLogin) {
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, false, "TMPCONTAINER", 1, false);
    SoftTokenClearJournal();
    // Nothing of this name exists, and a search without a hit is not an error: FindPrivateKey
    // returns normally and the mask of present objects stays 0.
    ASSERT_NO_THROW(pair.FindPrivateKey());
    EXPECT_EQ(0u, CountJournal("C_GetSessionInfo"));
    EXPECT_EQ(1u, CountJournal("C_FindObjectsInit"));
    EXPECT_EQ(0u, pair.GetPresentObjects());
}

// GetPresentObjects looks for the private key itself once a login allows it: the body never calls
// FindPrivateKey, yet the bit appears after Login. Before that, the missing bit means not visible
// rather than absent.
TEST_F(KeyPairTest, PresentObjectsBeforeAndAfterLogin) {
    StoreSm2Pair();
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    EXPECT_EQ(256u, pair.GetKeyBits());
    EXPECT_EQ(MidAsymKeyPair::kPublicKeyPresent | MidAsymKeyPair::kCertificatePresent,
              pair.GetPresentObjects());
    Login();
    const uint32_t all = MidAsymKeyPair::kPublicKeyPresent | MidAsymKeyPair::kPrivateKeyPresent |
                         MidAsymKeyPair::kCertificatePresent;
    EXPECT_EQ(all, pair.GetPresentObjects());
    Logout();
    // Once found, the private key stays known until it is forgotten.
    EXPECT_EQ(all, pair.GetPresentObjects());
    pair.ForgetPrivateKey();
    EXPECT_EQ(MidAsymKeyPair::kPublicKeyPresent | MidAsymKeyPair::kCertificatePresent,
              pair.GetPresentObjects());
    // The other key spec of the container has nothing.
    MidSm2KeyPair other(ck_algo::ALG_SM2, slot_, true, "Box", 1, false);
    EXPECT_EQ(0u, other.GetPresentObjects());
}

// A label that matches two public keys is ambiguous, so the pair takes neither: handle and key
// size stay 0.
TEST_F(KeyPairTest, TwoMatchingPublicKeysCountAsNone) {
    Login();
    MidRsaKeyPair a(ck_algo::ALG_RSA, slot_, true, "Box", 1, false);
    a.Generate(1024);
    RsaPublicKeyData pub;
    a.ExportPublicKey(pub);
    MidRsaKeyPair b(ck_algo::ALG_RSA, slot_, true, "Other", 1, false);
    // A second object of the same label, made behind the pair's back.
    AttrTemplate t;
    t.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.AddBool(CKA_TOKEN, true);
    t.AddULong(CKA_KEY_TYPE, CKK_RSA);
    // The label must equal what the pair builds from Box, RSA and key spec 1, or its search would
    // still find a single key. The two rows below point at pub's bytes, so pub must live until
    // CreateObject has run.
    t.AddLabel("BoxRSAKey1");
    t.Add(CKA_MODULUS, pub.n.data(), static_cast<CK_ULONG>(pub.n.size()));
    t.Add(CKA_PUBLIC_EXPONENT, pub.e.data(), static_cast<CK_ULONG>(pub.e.size()));
    CK_OBJECT_HANDLE dup = 0;
    own_->CreateObject(t, &dup);

    MidRsaKeyPair c(ck_algo::ALG_RSA, slot_, true, "Box", 1, false);
    EXPECT_EQ(0u, c.GetPublicKeyHandle());
    EXPECT_EQ(0u, c.GetKeyBits());
    // Masked, because the private key made by a is still there and the login lets it be found.
    EXPECT_EQ(0u, c.GetPresentObjects() & MidAsymKeyPair::kPublicKeyPresent);
}

// The body makes no login: importing, reading and replacing a certificate work without one. A null
// buffer asks for the length.
TEST_F(KeyPairTest, CertificateImportAndReadWithTheLengthQuery) {
    MidRsaKeyPair pair(ck_algo::ALG_RSA, slot_, true, "Box", 2, true);
    CK_BYTE buffer[64];
    CK_ULONG length = sizeof(buffer);
    // With no certificate stored the length is set to 0, so the 64 passed in can't be taken for
    // data.
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Thrown([&] { pair.ReadCertificate(buffer, &length); }));
    EXPECT_EQ(0u, length);

    const std::vector<CK_BYTE> cert = {0x30, 0x82, 0x01, 0x0a, 0xde, 0xad, 0xbe, 0xef};
    ASSERT_NO_THROW(pair.ImportCertificate(cert.data(), static_cast<CK_ULONG>(cert.size())));
    length = 0;
    ASSERT_NO_THROW(pair.ReadCertificate(nullptr, &length));
    EXPECT_EQ(cert.size(), length);

    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // The certificate has 8 bytes and 7 are offered: the length comes back as 8 and the first byte
    // of the buffer still holds 0xEE.
    length = static_cast<CK_ULONG>(cert.size() - 1);
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Thrown([&] { pair.ReadCertificate(buffer, &length); }));
    EXPECT_EQ(cert.size(), length);
    EXPECT_EQ(0xEE, buffer[0]);

    length = sizeof(buffer);
    ASSERT_NO_THROW(pair.ReadCertificate(buffer, &length));
    EXPECT_EQ(cert, std::vector<CK_BYTE>(buffer, buffer + length));

    // A new certificate replaces the old object; an empty one is refused and
    // leaves the certificate in place.
    const std::vector<CK_BYTE> second = {0x30, 0x00};
    ASSERT_NO_THROW(pair.ImportCertificate(second.data(), 2));
    // A count of 1 shows that the first certificate object was removed, not joined by a second one
    // of the same label.
    EXPECT_EQ(1u, Find(CKO_CERTIFICATE, "Box&Cert2").size());
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Thrown([&] { pair.ImportCertificate(second.data(), 0); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Thrown([&] { pair.ImportCertificate(nullptr, 2); }));
    length = sizeof(buffer);
    ASSERT_NO_THROW(pair.ReadCertificate(buffer, &length));
    EXPECT_EQ(second, std::vector<CK_BYTE>(buffer, buffer + length));
    // A new pair of the container finds it.
    MidRsaKeyPair again(ck_algo::ALG_RSA, slot_, true, "Box", 2, true);
    EXPECT_EQ(MidAsymKeyPair::kCertificatePresent, again.GetPresentObjects());
}

TEST_F(KeyPairTest, DeletingAPairLeavesItsObjectsAndDestroyRemovesThem) {
    StoreSm2Pair();
    const std::size_t stored = SoftTokenTokenObjectCount(slot_);
    ASSERT_EQ(3u, stored);
    {
        MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    }
    EXPECT_EQ(stored, SoftTokenTokenObjectCount(slot_));
    // DestroyObjects needs the login, since the private key is among the objects it removes.
    Login();
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    ASSERT_NO_THROW(pair.DestroyObjects());
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
    EXPECT_EQ(0u, pair.GetPresentObjects());
    EXPECT_FALSE(pair.IsPrivateKeyKnown());
}

// A replacement that fails, wherever it fails, leaves the old objects and
// handles as they were and no new object behind: refused by the token for a
// real value (a private value 0, an SM2 size of 512) or by an armed failure.
TEST_F(KeyPairTest, FailedReplacementsLeaveTheOldObjectsInPlace) {
    Login();
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    pair.Generate(256);
    Sm2PublicKeyData pub;
    pair.ExportPublicKey(pub);
    Sm2PrivateKeyData zero;
    zero.D.assign(32, 0);
    // The cases below are measured against these two handles and the count of 2. A failed case
    // must leave them so, because the next case starts from the same pair.
    const CK_OBJECT_HANDLE oldPublic = pair.GetPublicKeyHandle();
    const CK_OBJECT_HANDLE oldPrivate = pair.GetPrivateKeyHandle();
    ASSERT_EQ(2u, SoftTokenTokenObjectCount(slot_));

    struct Case {
        const char* what;
        const char* failEntry;  // null: the token refuses the value itself
        CK_RV expected;
        std::function<void()> call;
    };
    // The order inside a replacement matters. A failed C_CreateObject must find the old key still
    // there, so that key can't be destroyed beforehand. A failed C_DestroyObject must not leave
    // new objects beside the old ones, so the count stays 2. In the pair import the public half is
    // valid, yet it must not remain when the private half is refused.
    const Case cases[] = {
        {"private value 0", nullptr, CKR_ATTRIBUTE_VALUE_INVALID,
         [&] { pair.ImportPrivateKey(zero); }},
        {"pair with private value 0", nullptr, CKR_ATTRIBUTE_VALUE_INVALID,
         [&] { pair.ImportKeyPair(pub, zero); }},
        {"size 512", nullptr, CKR_KEY_SIZE_RANGE, [&] { pair.Generate(512); }},
        {"public key not made", "C_CreateObject", CKR_DEVICE_MEMORY,
         [&] { pair.ImportPublicKey(pub); }},
        {"generation fails", "C_GenerateKeyPair", CKR_DEVICE_ERROR, [&] { pair.Generate(256); }},
        {"old public key stays (generation)", "C_DestroyObject", CKR_DEVICE_ERROR,
         [&] { pair.Generate(256); }},
        {"old public key stays (import)", "C_DestroyObject", CKR_DEVICE_ERROR,
         [&] { pair.ImportPublicKey(pub); }},
    };
    for (const Case& c : cases) {
        if (c.failEntry != nullptr) {
            SoftTokenFailNext(c.failEntry, c.expected);
        }
        EXPECT_EQ(c.expected, Thrown(c.call)) << c.what;
        EXPECT_EQ(oldPublic, pair.GetPublicKeyHandle()) << c.what;
        EXPECT_EQ(oldPrivate, pair.GetPrivateKeyHandle()) << c.what;
        EXPECT_TRUE(pair.IsPrivateKeyKnown()) << c.what;
        EXPECT_EQ(256u, pair.GetKeyBits()) << c.what;
        EXPECT_EQ(2u, SoftTokenTokenObjectCount(slot_)) << c.what;
    }
    // Equal handles alone could hide changed contents, so the public key is read back and compared
    // with the export made before the failures.
    Sm2PublicKeyData after;
    pair.ExportPublicKey(after);
    EXPECT_EQ(pub.X, after.X);

    // Destruction stops at the first failure; what was not destroyed is kept.
    ASSERT_NO_THROW(pair.Generate(256));
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { pair.DestroyObjects(); }));
    // The failure hit the first object to be destroyed, so both keys remain; this test has no
    // certificate. The second attempt starts again from what is left.
    EXPECT_EQ(MidAsymKeyPair::kPublicKeyPresent | MidAsymKeyPair::kPrivateKeyPresent,
              pair.GetPresentObjects());
    ASSERT_NO_THROW(pair.DestroyObjects());
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
}

// The public exponent comes out as four bytes with leading zeros, for a generated and an imported
// key alike: 65537 is 00 01 00 01 and 3 is 00 00 00 03. The modulus of a 1024-bit key has 1024 / 8
// = 128 bytes, and importing those gives a key size of 1024 again.
TEST_F(KeyPairTest, ExportsNormaliseTheirValues) {
    Login();
    MidRsaKeyPair source(ck_algo::ALG_RSA, slot_, false, "Src", 1, false);
    source.Generate(1024);
    RsaPublicKeyData pub;
    source.ExportPublicKey(pub);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 1}), pub.e);
    EXPECT_EQ(128u, pub.n.size());

    pub.e = {0, 0, 0, 3};
    MidRsaKeyPair three(ck_algo::ALG_RSA, slot_, false, "Three", 1, false);
    ASSERT_NO_THROW(three.ImportPublicKey(pub));
    EXPECT_EQ(1024u, three.GetKeyBits());
    RsaPublicKeyData out;
    ASSERT_NO_THROW(three.ExportPublicKey(out));
    EXPECT_EQ(KEY_RECORD_TAG_RSA_TOKEN, out.tag);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 3}), out.e);
    EXPECT_EQ(pub.n, out.n);
}

}  // namespace
}  // namespace mid_test
