// The templates the token objects hand to the module, row by row and in
// order, as the software token received them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keys/rsa_private_key_der.h"
#include "tests/keys/short_crt_key_der.h"
#include "tests/token/mid_token_fixture.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_session_key.h"
#include "token/mid_sm2_key_pair.h"
#include "token/session_key_registry.h"

namespace mid_test {
namespace {

// Two digits make one byte. A single digit left at the end is ignored, and a pair that does not
// begin with a hex digit makes stoul throw.
std::vector<CK_BYTE> FromHex(const std::string& hex) {
    std::vector<CK_BYTE> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<CK_BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Each test runs twice, with the pair's token flag false and true, so one list of expected rows
// covers session objects and stored ones.
class TemplateTest : public MidTokenTest, public ::testing::WithParamInterface<bool> {
protected:
    bool tf() const { return GetParam(); }
};

TEST_P(TemplateTest, Sm2GenerationTemplates) {
    ASSERT_NO_THROW(Login());
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, tf(), "Box", 2, false);
    ASSERT_NO_THROW(pair.Generate(256));
    // The label is the container name, the kind of key and the number. The pair's last argument
    // decides whether an & follows the name: false gives BoxSM2Key2, true would give Box&SM2Key2.
    const std::vector<CK_BYTE> label = Bytes("BoxSM2Key2");
    ExpectTemplate("C_GenerateKeyPair:public",
                   {Row(CKA_CLASS, ULongBytes(CKO_PUBLIC_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(false)), Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM2)),
                    Row(CKA_LABEL, label), Row(CKA_VENDOR_SM2_BITS, ULongBytes(256))});
    // A generated SM2 private key is private with either flag; with RSA and with imported keys
    // this row follows the token flag.
    ExpectTemplate("C_GenerateKeyPair:private",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(true)), Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM2)),
                    Row(CKA_LABEL, label), Row(CKA_SENSITIVE, BoolBytes(true)),
                    Row(CKA_EXTRACTABLE, BoolBytes(false))});
    EXPECT_EQ(256u, pair.GetKeyBits());
    EXPECT_TRUE(pair.IsPrivateKeyKnown());
}

TEST_P(TemplateTest, RsaGenerationTemplates) {
    ASSERT_NO_THROW(Login());
    MidRsaKeyPair pair(ck_algo::ALG_RSA, slot_, tf(), "Box", 1, true);
    ASSERT_NO_THROW(pair.Generate(1024));
    // The last constructor argument is true here, hence the & in the label.
    const std::vector<CK_BYTE> label = Bytes("Box&RSAKey1");
    // The exponent is 65537 in four bytes, and the size is given in bits. The SM2 template has a
    // vendor attribute for the size and no exponent.
    ExpectTemplate("C_GenerateKeyPair:public",
                   {Row(CKA_CLASS, ULongBytes(CKO_PUBLIC_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(false)), Row(CKA_KEY_TYPE, ULongBytes(CKK_RSA)),
                    Row(CKA_LABEL, label), Row(CKA_PUBLIC_EXPONENT, {0x00, 0x01, 0x00, 0x01}),
                    Row(CKA_MODULUS_BITS, ULongBytes(1024))});
    // Here CKA_PRIVATE follows the token flag, so session objects are not private.
    ExpectTemplate("C_GenerateKeyPair:private",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(tf())), Row(CKA_KEY_TYPE, ULongBytes(CKK_RSA)),
                    Row(CKA_LABEL, label), Row(CKA_SENSITIVE, BoolBytes(true)),
                    Row(CKA_EXTRACTABLE, BoolBytes(false))});
    EXPECT_EQ(1024u, pair.GetKeyBits());
    // A fresh pair finds the generated public key and reads its size.
    MidRsaKeyPair again(ck_algo::ALG_RSA, slot_, tf(), "Box", 1, true);
    EXPECT_EQ(1024u, again.GetKeyBits());
}

TEST_P(TemplateTest, Sm2ImportTemplates) {
    ASSERT_NO_THROW(Login());
    // Supplies a real public point for the import; its flag is false, so its own objects last no
    // longer than its session.
    MidSm2KeyPair source(ck_algo::ALG_SM2, slot_, false, "Src", 1, false);
    ASSERT_NO_THROW(source.Generate(256));
    Sm2PublicKeyData pub;
    ASSERT_NO_THROW(source.ExportPublicKey(pub));
    ASSERT_EQ(32u, pub.X.size());
    ASSERT_EQ(32u, pub.Y.size());
    EXPECT_EQ(KEY_RECORD_TAG_SM2_TOKEN, pub.tag);

    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, tf(), "Box", 1, true);
    ASSERT_NO_THROW(pair.ImportPublicKey(pub));
    const std::vector<CK_BYTE> label = Bytes("Box&SM2Key1");
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_PUBLIC_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(false)), Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM2)),
                    Row(CKA_LABEL, label), Row(CKA_VENDOR_SM2_X, pub.X),
                    Row(CKA_VENDOR_SM2_Y, pub.Y)});
    // The pair knows the key size right after the import, without a new search.
    EXPECT_EQ(256u, pair.GetKeyBits());

    Sm2PrivateKeyData priv;
    // This scalar does not belong to the public key above. The import takes each half by itself,
    // and the test looks only at the template.
    priv.D.assign(32, 0x5A);
    ASSERT_NO_THROW(pair.ImportPrivateKey(priv));
    // A secret row gives the attribute and its length, 32, in place of the value. CKA_PRIVATE
    // follows the token flag here, unlike in generation.
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(tf())), Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM2)),
                    Row(CKA_LABEL, label), Secret(CKA_VENDOR_SM2_D, 32),
                    Row(CKA_SENSITIVE, BoolBytes(true)), Row(CKA_EXTRACTABLE, BoolBytes(false))});
    EXPECT_TRUE(pair.IsPrivateKeyKnown());
}

// The key in use has an exponent dq of 127 bytes, while half of its 256-byte modulus is 128. A
// template that used one length for all five secret parts would give a wrong length for it.
TEST_P(TemplateTest, RsaImportTemplatesPassEachValueWithItsOwnLength) {
    ASSERT_NO_THROW(Login());
    RsaPublicKeyData pub;
    RsaPrivateKeyData priv;
    ASSERT_NO_THROW(ParseRsaPrivateKeyDer(FromHex(ShortCrtKeyDerHex()), pub, priv));
    // These two sizes are what makes the key fit for the test, so they are checked before the
    // import.
    ASSERT_EQ(256u, priv.n.size());
    ASSERT_EQ(127u, priv.dq.size());

    MidRsaKeyPair pair(ck_algo::ALG_RSA, slot_, tf(), "Box", 2, false);
    ASSERT_NO_THROW(pair.ImportPrivateKey(priv));
    const std::vector<CK_BYTE> label = Bytes("BoxRSAKey2");
    // Modulus and exponent are compared byte by byte, the five secret parts by length alone. The
    // order of the rows counts as well.
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(tf())), Row(CKA_KEY_TYPE, ULongBytes(CKK_RSA)),
                    Row(CKA_LABEL, label), Row(CKA_MODULUS, priv.n),
                    Row(CKA_PUBLIC_EXPONENT, {0x00, 0x01, 0x00, 0x01}),
                    Secret(CKA_PRIME_1, static_cast<CK_ULONG>(priv.p.size())),
                    Secret(CKA_PRIME_2, static_cast<CK_ULONG>(priv.q.size())),
                    Secret(CKA_EXPONENT_1, static_cast<CK_ULONG>(priv.dp.size())),
                    Secret(CKA_EXPONENT_2, 127),
                    Secret(CKA_COEFFICIENT, static_cast<CK_ULONG>(priv.qinv.size())),
                    Row(CKA_SENSITIVE, BoolBytes(true)), Row(CKA_EXTRACTABLE, BoolBytes(false))});
    // Importing the private half is enough to know the size: 256 bytes times 8.
    EXPECT_EQ(2048u, pair.GetKeyBits());

    ASSERT_NO_THROW(pair.ImportPublicKey(pub));
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_PUBLIC_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_PRIVATE, BoolBytes(false)), Row(CKA_KEY_TYPE, ULongBytes(CKK_RSA)),
                    Row(CKA_LABEL, label), Row(CKA_MODULUS, pub.n),
                    Row(CKA_PUBLIC_EXPONENT, {0x00, 0x01, 0x00, 0x01})});

    // Modulus and exponent must come back byte for byte, the exponent still in its four-byte form.
    RsaPublicKeyData exported;
    ASSERT_NO_THROW(pair.ExportPublicKey(exported));
    EXPECT_EQ(KEY_RECORD_TAG_RSA_TOKEN, exported.tag);
    EXPECT_EQ(pub.n, exported.n);
    EXPECT_EQ(pub.e, exported.e);
}

TEST_P(TemplateTest, SearchTemplatesCarryTheTokenFlag) {
    ASSERT_NO_THROW(Login());
    // The searches under test already run in the constructor, on a token where they need not find
    // anything.
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, tf(), "Box", 2, true);
    // The constructor's last search is the certificate's.
    ExpectTemplate("C_FindObjectsInit",
                   {Row(CKA_CLASS, ULongBytes(CKO_CERTIFICATE)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_LABEL, Bytes("Box&Cert2"))});
    // Starts a new search, so the template seen last is now that of the private key. It filters by
    // class, token flag and label and leaves out the key type.
    ASSERT_NO_THROW(pair.FindPrivateKey());
    ExpectTemplate("C_FindObjectsInit",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(tf())),
                    Row(CKA_LABEL, Bytes("Box&SM2Key2"))});
}

// Bool() supplies false and true; the function turns them into test names that say which kind of
// object is meant.
INSTANTIATE_TEST_SUITE_P(TokenFlag, TemplateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "TokenObjects" : "SessionObjects";
                         });

using FixedTemplateTest = MidTokenTest;

TEST_F(FixedTemplateTest, CertificateTemplateIsAlwaysAStoredObject) {
    MidRsaKeyPair pair(ck_algo::ALG_RSA, slot_, true, "Box", 1, false);
    // Five bytes of DER, a SEQUENCE with the INTEGER 7 and not a certificate: the import passes
    // the bytes on without needing to parse them.
    const std::vector<CK_BYTE> cert = {0x30, 0x03, 0x02, 0x01, 0x07};
    ASSERT_NO_THROW(pair.ImportCertificate(cert.data(), static_cast<CK_ULONG>(cert.size())));
    std::vector<CK_BYTE> subject = Bytes("TmpSubject");
    // The terminating zero is part of the stored subject, so the value has 11 bytes, not 10.
    subject.push_back(0);
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_CERTIFICATE)), Row(CKA_TOKEN, BoolBytes(true)),
                    Row(CKA_LABEL, Bytes("BoxCert1")),
                    Row(CKA_CERTIFICATE_TYPE, ULongBytes(CKC_X_509)), Row(CKA_SUBJECT, subject),
                    Row(CKA_VALUE, cert)});
}

TEST_F(FixedTemplateTest, SessionKeyTemplate) {
    const CK_BYTE key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    MidSessionKey sessionKey(SESSION_KEY_SM4, slot_, key, sizeof(key));
    // Session keys carry no label, so they are reached through their handle and not by a search.
    // The template sets the encrypt flag and has no row for decryption.
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_SECRET_KEY)), Row(CKA_TOKEN, BoolBytes(false)),
                    Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM4)), Row(CKA_ENCRYPT, BoolBytes(true)),
                    Secret(CKA_VALUE, 16)});
    EXPECT_NE(0u, sessionKey.GetKeyHandle());
}

TEST_F(FixedTemplateTest, TemporaryPairImportsSessionObjectsUnderItsFixedLabel) {
    SessionKeyRegistry registry(slot_);
    MidSm2KeyPair source(ck_algo::ALG_SM2, slot_, false, "Src", 1, false);
    ASSERT_NO_THROW(Login());
    ASSERT_NO_THROW(source.Generate(256));
    // Ends the login that generating the source pair needed, so the signature below has to work
    // without one.
    ASSERT_NO_THROW(Logout());
    Sm2PrivateKeyData priv;
    priv.D.assign(32, 0x11);
    CK_BYTE digest[32] = {};
    // With no output buffer the signature call only asks for the length, yet the key has to be
    // imported for that, which is enough to produce the template.
    CK_ULONG length = 0;
    // Without a login: the temporary pair needs none.
    ASSERT_NO_THROW(registry.ExtEccSign(priv, digest, 32, nullptr, &length, ck_algo::ALG_SM3));
    // The token flag is false, so CKA_PRIVATE is false as well, and that is why no login is
    // needed. The label follows the usual pattern: fixed container name, SM2Key and number 1.
    ExpectTemplate("C_CreateObject",
                   {Row(CKA_CLASS, ULongBytes(CKO_PRIVATE_KEY)), Row(CKA_TOKEN, BoolBytes(false)),
                    Row(CKA_PRIVATE, BoolBytes(false)), Row(CKA_KEY_TYPE, ULongBytes(CKK_VENDOR_SM2)),
                    Row(CKA_LABEL, Bytes("TMPCONTAINERSM2Key1")), Secret(CKA_VENDOR_SM2_D, 32),
                    Row(CKA_SENSITIVE, BoolBytes(true)), Row(CKA_EXTRACTABLE, BoolBytes(false))});
}

}  // namespace
}  // namespace mid_test
