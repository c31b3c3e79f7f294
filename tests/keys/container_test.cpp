// Container: the existence test and the label form it learns, the data object
// and CA certificate, the container type and the key pairs.
#include "keys/container.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/keys/container_test_support.h"
#include "tests/support/soft_token_test.h"
#include "tests/token/mid_token_fixture.h"
#include "token/mid_asym_key_pair.h"
#include "token/mid_rsa_key_pair.h"

namespace {

using container_test::ContainerTokenTest;
using container_test::Thrown;
using mid_test::Bytes;
using mid_test::BoolBytes;
using mid_test::Row;
using mid_test::ULongBytes;

class ContainerTest : public ContainerTokenTest {};

// What the token holds before the container is opened, and what the
// existence test must make of it.
struct ExistenceCase {
    // Also the source of the test's name, see the lambda below, so two cases must still differ
    // once their punctuation has become underscores.
    const char* what;
    std::vector<std::string> sm2PublicKeys;
    std::vector<std::string> rsaPublicKeys;
    bool dataObject;
    bool exists;
    // 0 for no type yet, 1 for RSA, 2 for SM2.
    uint32_t type;
    // Whether labels have "&" between the name and the suffix. It stays false when only a data
    // object was found.
    bool amp;
    // Suffix 2 marks the signing key and suffix 1 the encryption key, for RSA and SM2 alike.
    bool signKey;
    bool encryptKey;
};

class ContainerExistenceTest : public ContainerTokenTest,
                               public ::testing::WithParamInterface<ExistenceCase> {};

TEST_P(ContainerExistenceTest, OpenLearnsTypeAndLabelForm) {
    const ExistenceCase& c = GetParam();
    // The token is filled before the container is built and opened, so what the container knows
    // can only come from its own searches.
    for (const std::string& label : c.sm2PublicKeys) objects_->Sm2KeyPair(label);
    for (const std::string& label : c.rsaPublicKeys) objects_->RsaKeyPair(label, 1024);
    if (c.dataObject) objects_->DataObject("N");

    Container container(slot_, "N");
    SoftTokenClearJournal();
    const unsigned long rv = Thrown([&] { container.Open(); });
    // For a missing container only the error is checked; the other columns of such a case have no
    // effect.
    if (!c.exists) {
        EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, rv);
        return;
    }
    ASSERT_EQ(0u, rv);
    EXPECT_EQ(c.type, container.Info().type);
    EXPECT_EQ(c.amp, container.UsesAmpLabels());
    EXPECT_EQ(c.signKey, container.Info().HasPublicKey(kKeySpecSign));
    EXPECT_EQ(c.encryptKey, container.Info().HasPublicKey(kKeySpecEncrypt));
    EXPECT_EQ(c.dataObject, container.DataObjectHandle() != 0);
}

// The mixed cases fix the search order. With an RSA signing key and an SM2 encryption key the type
// is 2, as the SM2 encryption key is found later. With "NSM2Key1" and "N&RSAKey2" that same later
// hit also sets the form, so amp is false although an "&" label exists. Both key flags are set in
// each case: a later hit replaces type and form but not the flags. The last case shows that whole
// labels are compared, not beginnings or endings.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerExistenceTest,
    ::testing::Values(
        ExistenceCase{"nothing", {}, {}, false, false, 0, false, false, false},
        ExistenceCase{"data object only", {}, {}, true, true, 0, false, false, false},
        ExistenceCase{"other software's RSA signing key", {}, {"NRSAKey2"}, false, true, 1,
                      false, true, false},
        ExistenceCase{"both label forms: & wins", {"N&SM2Key1", "NSM2Key1"}, {}, false, true, 2,
                      true, false, true},
        ExistenceCase{"RSA signing and SM2 encryption: the later hit", {"N&SM2Key1"},
                      {"NRSAKey2"}, true, true, 2, true, true, true},
        ExistenceCase{"the last hit sets the label form", {"NSM2Key1"}, {"N&RSAKey2"}, false,
                      true, 2, false, true, true},
        ExistenceCase{"another container's keys", {"NXSM2Key2", "MSM2Key2"}, {}, false, false,
                      0, false, false, false}),
    [](const ::testing::TestParamInfo<ExistenceCase>& param) {
        std::string name;
        for (const char* p = param.param.what; *p; ++p) {
            // GoogleTest allows only letters, digits and underscores in test names: "both label
            // forms: & wins" becomes "both_label_forms____wins". The cast is needed because
            // isalnum is undefined for negative character values.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST_F(ContainerTest, ExistenceTestRunsAllFiveSearchesEveryTime) {
    // A hit for the SM2 signing key alone; the other three key labels miss in both forms.
    objects_->Sm2KeyPair("N&SM2Key2");
    Container container(slot_, "N");
    SoftTokenClearJournal();
    container.Open();
    // A signing hit in the "&" form does not stop the search: two searches per
    // key label that misses in the "&" form, two per hit in it (the hit and
    // the look for a data object "N&", which would own that form), one for
    // the data object, one for the CA certificate.
    EXPECT_EQ(2u + 2u + 2u + 2u + 1u + 1u, CountJournal("C_FindObjectsInit"));
}

TEST_F(ContainerTest, TwoDataObjectsCountAsNone) {
    objects_->DataObject("N");
    objects_->DataObject("N");
    Container opened(slot_, "N");
    // Two matches are ambiguous and treated like no match. The creation below therefore finds the
    // name free and adds a third object instead of reporting that the container exists.
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { opened.Open(); }));
    Container created(slot_, "N");
    ASSERT_EQ(0u, Thrown([&] { created.Create(); }));
    EXPECT_EQ(3u, objects_->Find(CKO_DATA, "N").size());
}

TEST_F(ContainerTest, DataObjectWithOtherApplicationIsNotTheContainer) {
    // The label matches, but the application value lacks its final NUL, so the object belongs to
    // someone else.
    objects_->DataObject("N", std::string("qz11csp"));  // 7 bytes, no NUL
    Container container(slot_, "N");
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { container.Open(); }));
}

TEST_F(ContainerTest, CreateWritesTheDataObjectTemplate) {
    Container container(slot_, "Box");
    container.Create();
    // These are the attributes that FindDataObject searches by, see
    // SearchTemplatesOfTheExistenceTest. If the two differed, for example in the NUL that ends the
    // application value, a container could not be found again after its creation.
    mid_test::ExpectTemplate("C_CreateObject",
                             {Row(CKA_CLASS, ULongBytes(CKO_DATA)), Row(CKA_TOKEN, BoolBytes(true)),
                              Row(CKA_APPLICATION, std::vector<CK_BYTE>{'q', 'z', '1', '1', 'c',
                                                                        's', 'p', 0}),
                              Row(CKA_LABEL, Bytes("Box"))});
    EXPECT_NE(0u, container.DataObjectHandle());
    EXPECT_EQ(0u, container.Info().type);
    // A new container has no labels to follow and starts with the form without "&".
    EXPECT_FALSE(container.UsesAmpLabels());
    EXPECT_EQ(CKR_VENDOR_KEY_NOT_FOUND, Thrown([&] { container.RequireKey(kKeySpecSign); }));
}

TEST_F(ContainerTest, SearchTemplatesOfTheExistenceTest) {
    Container container(slot_, "Box");
    // The search finds nothing on this token, but its template is still recorded and can be
    // checked.
    EXPECT_FALSE(container.FindDataObject());
    mid_test::ExpectTemplate("C_FindObjectsInit",
                             {Row(CKA_CLASS, ULongBytes(CKO_DATA)), Row(CKA_TOKEN, BoolBytes(true)),
                              Row(CKA_APPLICATION, std::vector<CK_BYTE>{'q', 'z', '1', '1', 'c',
                                                                        's', 'p', 0}),
                              Row(CKA_LABEL, Bytes("Box"))});
    // The template has no key type: a key counts by its label alone, which is why an SM2 key
    // labelled as an RSA key is taken for RSA.
    EXPECT_FALSE(container.FindPublicKey("Box&SM2Key2"));
    mid_test::ExpectTemplate("C_FindObjectsInit", {Row(CKA_CLASS, ULongBytes(CKO_PUBLIC_KEY)),
                                                   Row(CKA_TOKEN, BoolBytes(true)),
                                                   Row(CKA_LABEL, Bytes("Box&SM2Key2"))});
    // A miss changes nothing.
    EXPECT_FALSE(container.DetectKey(kKeySpecSign, ck_algo::ALG_RSA));
    EXPECT_EQ(0u, container.Info().type);
    EXPECT_FALSE(container.Info().HasPublicKey(kKeySpecSign));
}

TEST_F(ContainerTest, EmptyNameIsOneNulByte) {
    Container container(slot_, "");
    container.Create();
    const std::vector<mid_test::ReceivedRow> rows = mid_test::LastTemplate("C_CreateObject");
    // Asserted as a fatal check, because the lines below index the fourth row, where the label
    // stands.
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ(CKA_LABEL, rows[3].type);
    EXPECT_EQ(std::vector<CK_BYTE>{0}, rows[3].value);
}

TEST_F(ContainerTest, CreateOnExistingContainerFailsAndWritesNothing) {
    // A key without a data object is enough to make the name taken.
    objects_->Sm2KeyPair("NSM2Key2");
    Container container(slot_, "N");
    SoftTokenClearJournal();
    EXPECT_EQ(CKR_VENDOR_CONTAINER_EXISTS, Thrown([&] { container.Create(); }));
    // The existence test must come before the write. Otherwise a refused creation would leave a
    // data object behind.
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));
}

TEST_F(ContainerTest, OpenFindsExactlyOneCaCertificateOfTheLabelForm) {
    objects_->Sm2KeyPair("A&SM2Key2");
    objects_->Certificate("A&Cert0");
    objects_->Sm2KeyPair("BSM2Key2");
    objects_->Certificate("BCert0");
    // The second certificate with the same label makes the choice ambiguous, so B ends up with
    // none, as with two data objects.
    objects_->Certificate("BCert0");
    objects_->DataObject("C");
    objects_->Certificate("C&Cert0");  // not the form of C's labels

    Container a(slot_, "A");
    a.Open();
    // The key label taught the container the "&" form, so the search is for "A&Cert0".
    EXPECT_NE(0u, a.CaCertificateHandle());
    Container b(slot_, "B");
    b.Open();
    EXPECT_EQ(0u, b.CaCertificateHandle());
    Container c(slot_, "C");
    c.Open();
    // C has only a data object and therefore uses the plain form: it looks for "CCert0" and passes
    // over "C&Cert0".
    EXPECT_EQ(0u, c.CaCertificateHandle());
    EXPECT_TRUE(a.RefreshFlags().HasCertificate(kCaCertificateIndex));
    EXPECT_FALSE(b.RefreshFlags().HasCertificate(kCaCertificateIndex));
}

TEST_F(ContainerTest, GetKeyPairFixesTheTypeOnce) {
    Container container(slot_, "N");
    container.Create();
    // Without a login the generation fails; the type stays.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              Thrown([&] { container.GetKeyPair(kContainerTypeSm2, kKeySpecSign).Generate(256); }));
    // The type was fixed when the pair was asked for, before Generate failed. It is not taken
    // back, so a later request for the other algorithm is refused even though no key exists.
    EXPECT_EQ(kContainerTypeSm2, container.Info().type);
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT,
              Thrown([&] { container.GetKeyPair(kContainerTypeRsa, kKeySpecSign); }));
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, Thrown([&] { container.GetRsaKeyPair(kKeySpecEncrypt); }));
    // The refused RSA requests must not have changed the type on their way out.
    EXPECT_EQ(kContainerTypeSm2, container.Info().type);
    // One pair per spec, made once.
    EXPECT_EQ(&container.GetKeyPair(kContainerTypeSm2, kKeySpecSign),
              &container.GetKeyPair(kContainerTypeSm2, kKeySpecSign));
    // Signing and encryption keep separate pair objects, so a handle learned for one is never used
    // for the other.
    EXPECT_NE(&container.GetKeyPair(kContainerTypeSm2, kKeySpecSign),
              &container.GetKeyPair(kContainerTypeSm2, kKeySpecEncrypt));
}

TEST_F(ContainerTest, RefreshFlagsReadsTheKeyPairs) {
    Login();
    // The private object can only be made while logged in. The logout that follows sets up the
    // first refresh, which must not report it.
    objects_->Sm2KeyPair("NSM2Key2", true);
    Logout();
    // Certificate numbers follow the key numbers, so "Cert2" belongs to the signing key.
    objects_->Certificate("NCert2");
    Container container(slot_, "N");
    container.Open();
    ContainerInfo info = container.RefreshFlags();
    EXPECT_TRUE(info.HasPublicKey(kKeySpecSign));
    EXPECT_FALSE(info.HasPrivateKey(kKeySpecSign));  // not logged in: not looked for
    EXPECT_TRUE(info.HasCertificate(kKeySpecSign));
    EXPECT_FALSE(info.HasPublicKey(kKeySpecEncrypt));
    Login();
    // The same open container is refreshed after the login: the private key turns up without
    // opening it again.
    info = container.RefreshFlags();
    EXPECT_TRUE(info.HasPrivateKey(kKeySpecSign));
    EXPECT_FALSE(info.HasPrivateKey(kKeySpecEncrypt));
}

TEST_F(ContainerTest, SignAndDecryptNeedTypeAndPublicKey) {
    // Created but without any key, so it has no type. Both calls must fail on that before they
    // reach the token's signing or decryption.
    Container empty(slot_, "E");
    empty.Create();
    CK_BYTE out[256];
    CK_ULONG length = sizeof(out);
    const CK_BYTE in[32] = {};
    EXPECT_EQ(CKR_VENDOR_KEY_NOT_FOUND,
              Thrown([&] { empty.Sign(ck_algo::ALG_SM3, in, 32, out, &length); }));
    EXPECT_EQ(CKR_VENDOR_KEY_NOT_FOUND,
              Thrown([&] { empty.Decrypt(kKeySpecEncrypt, in, 32, out, &length); }));

    objects_->Sm2KeyPair("SSM2Key2");
    // This one has a type, SM2, but only the signing key. The encryption key is checked for
    // itself, and a key of the other use does not stand in for it.
    Container signOnly(slot_, "S");
    signOnly.Open();
    EXPECT_EQ(CKR_VENDOR_KEY_NOT_FOUND,
              Thrown([&] { signOnly.Decrypt(kKeySpecEncrypt, in, 32, out, &length); }));
}

TEST_F(ContainerTest, DestroyObjectsRemovesEverythingOfTheContainer) {
    Login();
    objects_->Sm2KeyPair("N&SM2Key2", true);
    objects_->Sm2KeyPair("N&SM2Key1", true);
    Logout();
    objects_->Certificate("N&Cert0");
    objects_->Certificate("N&Cert1");
    // The container is marked in both ways, by a data object and by its keys, so the delete has to
    // cover both kinds.
    objects_->DataObject("N");
    objects_->DataObject("Other");
    Container container(slot_, "N");
    container.Open();

    // Without a login the private keys cannot be destroyed: nothing goes.
    const std::size_t before = SoftTokenTokenObjectCount(slot_);
    // The container was opened without a login, so its private keys were not yet known. The delete
    // still has to refuse and not treat them as absent.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, Thrown([&] { container.DestroyObjects(); }));
    EXPECT_EQ(before, SoftTokenTokenObjectCount(slot_));

    Login();
    ASSERT_EQ(0u, Thrown([&] { container.DestroyObjects(); }));
    EXPECT_EQ(1u, SoftTokenTokenObjectCount(slot_));  // the other container's data object
    // The stored handles are cleared with the objects. A token may give a freed handle to a new
    // object, and a stale one would then point at that.
    EXPECT_EQ(0u, container.DataObjectHandle());
    EXPECT_EQ(0u, container.CaCertificateHandle());
    // Destroying again looks at the token afresh and finds no container.
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { container.DestroyObjects(); }));
}

TEST_F(ContainerTest, ImportRsaKeyPairNeedsAnRsaContainer) {
    objects_->Sm2KeyPair("NSM2Key2");
    Container container(slot_, "N");
    container.Open();
    RsaPrivateKeyData key;
    // Only modulus and exponent are filled in. That is enough here, since the type check must
    // refuse the key before its parts are used.
    key.n.assign(128, 0xC5);
    key.e = {0, 1, 0, 1};
    SoftTokenClearJournal();
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, Thrown([&] { container.ImportRsaKeyPair(key); }));
    // No object may be written for the refused key; a public key stored before the check would be
    // left in an SM2 container.
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));
}

}  // namespace
