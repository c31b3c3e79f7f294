// What the container key pairs produce, checked with OpenSSL's own SM2 and
// RSA: signatures verify, public-key blobs equal blobs built by hand from
// OpenSSL's view of the token's key objects, and cipher texts made by OpenSSL
// decrypt on the token.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/keys/key_pair_test_openssl.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;
using namespace key_pair_test;

// Token keys are read through objects_, the test's own session, and rebuilt as OpenSSL keys. The
// expected blobs therefore don't depend on the SKF export calls they are compared with.
class KeyPairInteropTest : public ContainerApiTest {
protected:
    // The one public-key object with that label, read through the test's own
    // session.
    CK_OBJECT_HANDLE PublicKeyObject(const std::string& label) {
        const std::vector<CK_OBJECT_HANDLE> found = objects_->Find(CKO_PUBLIC_KEY, label);
        EXPECT_EQ(1u, found.size()) << label;
        // EXPECT_EQ records a wrong count but doesn't stop the test, so an empty result still
        // needs a value. 0 is the invalid handle of PKCS #11.
        return found.empty() ? 0 : found.front();
    }
    Pkey TokenSm2Key(const std::string& label) {
        const CK_OBJECT_HANDLE h = PublicKeyObject(label);
        // Sm2PublicKey joins the two values without padding them, so each attribute has to be
        // exactly 32 bytes for the point to be readable.
        return Sm2PublicKey(objects_->Read(h, CKA_VENDOR_SM2_X), objects_->Read(h, CKA_VENDOR_SM2_Y));
    }
    Rsa TokenRsaKey(const std::string& label) {
        const CK_OBJECT_HANDLE h = PublicKeyObject(label);
        return RsaPublicKey(objects_->Read(h, CKA_MODULUS), objects_->Read(h, CKA_PUBLIC_EXPONENT));
    }
};

TEST_F(KeyPairInteropTest, Sm2SignatureVerifiesWithOpenSsl) {
    Login();
    HCONTAINER c = Create("Signer");
    ECCPUBLICKEYBLOB generated;
    // The blob is passed in unset, and the memcmp below covers the whole struct. The call must
    // therefore write the zero bytes in front of each coordinate too.
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &generated));

    // The blob equals the one built by hand from OpenSSL's view of the token's
    // public-key object, and the exported one.
    Pkey tokenKey = TokenSm2Key("SignerSM2Key2");
    const ECCPUBLICKEYBLOB byHand = EccBlobOf(tokenKey.get());
    EXPECT_EQ(0, std::memcmp(&byHand, &generated, sizeof(byHand)));
    ECCPUBLICKEYBLOB exported;
    ULONG length = sizeof(exported);
    // TRUE picks the signature pair, whose token label ends in Key2. The decryption test passes
    // FALSE for the pair whose label ends in Key1.
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&exported), &length));
    EXPECT_EQ(sizeof(exported), length);
    EXPECT_EQ(0, std::memcmp(&byHand, &exported, sizeof(byHand)));

    const std::string text = "message signed on the token";
    const Bytes message(text.begin(), text.end());
    // The token signs a finished 32-byte digest, not the message. The digest depends on the
    // signer's public key, so it can only be computed once the pair exists.
    Bytes e = Sm2Digest(tokenKey.get(), message);
    ECCSIGNATUREBLOB signature;
    // The 0xAA fill makes sure that zeros found in the leading halves were written by the signing
    // call and weren't there before.
    std::memset(&signature, 0xAA, sizeof(signature));
    ASSERT_EQ(SAR_OK, SKF_ECCSignData(c, e.data(), static_cast<ULONG>(e.size()), &signature));
    // r and s right-aligned, the rest zero.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(0, signature.r[i]);
        ASSERT_EQ(0, signature.s[i]);
    }
    // Verification takes the message and hashes it again inside OpenSSL, so a wrong Sm2Digest
    // would show here as well. Using the exported blob's key also proves that the blob is usable.
    EXPECT_TRUE(Sm2Verify(Sm2KeyOfBlob(exported).get(), message, signature));
    Bytes other = message;
    // One flipped bit turns the final 'n' (0x6E) into 'o' (0x6F), which must be enough to make the
    // signature fail.
    other.back() ^= 1;
    EXPECT_FALSE(Sm2Verify(tokenKey.get(), other, signature));
}

TEST_F(KeyPairInteropTest, RsaSignatureOpensWithOpenSsl) {
    Login();
    HCONTAINER c = Create("RsaSigner");
    RSAPUBLICKEYBLOB generated;
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 1024, &generated));
    Rsa tokenKey = TokenRsaKey("RsaSignerRSAKey2");
    const RSAPUBLICKEYBLOB byHand = RsaBlobOf(tokenKey.get());
    EXPECT_EQ(0, std::memcmp(&byHand, &generated, sizeof(byHand)));
    EXPECT_EQ(1024u, generated.BitLen);
    RSAPUBLICKEYBLOB exported;
    ULONG length = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, 1, reinterpret_cast<BYTE*>(&exported), &length));
    EXPECT_EQ(0, std::memcmp(&generated, &exported, sizeof(exported)));

    // These 35 bytes are signed as they are: the token adds only the padding, and the opened
    // signature must give back the same 35 bytes.
    const Bytes data{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a,
                     0x05, 0x00, 0x04, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    Bytes signature(128);
    ULONG signLength = static_cast<ULONG>(signature.size());
    ASSERT_EQ(SAR_OK, SKF_RSASignData(c, const_cast<BYTE*>(data.data()),
                                      static_cast<ULONG>(data.size()), signature.data(),
                                      &signLength));
    ASSERT_EQ(128u, signLength);
    Rsa fromBlob = RsaKeyOfBlob(exported);
    Bytes opened(128);
    const int n = RSA_public_decrypt(static_cast<int>(signLength), signature.data(), opened.data(),
                                     fromBlob.get(), RSA_PKCS1_PADDING);
    // This must hold before the resize: RSA_public_decrypt returns -1 on failure, which would
    // become a huge size after the cast.
    ASSERT_EQ(static_cast<int>(data.size()), n);
    opened.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(data, opened);
}

TEST_F(KeyPairInteropTest, RsaBlockFor2048BitKey) {
    Login();
    HCONTAINER c = Create("Big");
    RSAPUBLICKEYBLOB blob;
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 2048, &blob));
    Rsa key = RsaKeyOfBlob(blob);
    Bytes data(246, 0x5A);
    Bytes signature(256);
    ULONG length = 256;
    // Clearing the journal here leaves out the calls made by key generation, so the count below
    // belongs to the refused signature alone.
    SoftTokenClearJournal();
    // PKCS #1 padding takes at least 11 bytes, so a 256-byte modulus leaves 245 for data. 246 must
    // be refused before the token's signing operation is started.
    EXPECT_EQ(SAR_INDATALENERR, SKF_RSASignData(c, data.data(), 246, signature.data(), &length));
    EXPECT_EQ(0u, CountJournal("C_SignInit"));
    // The largest input that fits: 00 01, eight bytes FF, 00 and 245 data bytes make 256.
    ASSERT_EQ(SAR_OK, SKF_RSASignData(c, data.data(), 245, signature.data(), &length));
    Bytes opened(256);
    ASSERT_EQ(245, RSA_public_decrypt(256, signature.data(), opened.data(), key.get(),
                                      RSA_PKCS1_PADDING));

    // No data: the block is 00 01, 253 bytes FF, 00.
    length = 256;
    ASSERT_EQ(SAR_OK, SKF_RSASignData(c, nullptr, 0, signature.data(), &length));
    // Without padding removal OpenSSL returns the raw block, so the padding bytes themselves can
    // be compared: 2 + 253 + 1 = 256.
    ASSERT_EQ(256, RSA_public_decrypt(256, signature.data(), opened.data(), key.get(),
                                      RSA_NO_PADDING));
    Bytes block{0x00, 0x01};
    block.insert(block.end(), 253, 0xFF);
    block.push_back(0x00);
    EXPECT_EQ(block, opened);
}

TEST_F(KeyPairInteropTest, OpenSslCipherTextsDecryptOnTheToken) {
    Login();
    // Encryption pairs made by other software, then the containers opened.
    objects_->Sm2KeyPair("EccBoxSM2Key1", true);
    objects_->RsaKeyPair("RsaBoxRSAKey1", 1024, true);
    // The container is opened by the part of the label before SM2Key1, so the name and the label
    // given to the key pair have to stay in step.
    HCONTAINER ecc = Open("EccBox");
    HCONTAINER rsa = Open("RsaBox");

    ECCPUBLICKEYBLOB eccBlob;
    ULONG length = sizeof(eccBlob);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(ecc, FALSE, reinterpret_cast<BYTE*>(&eccBlob), &length));
    Pkey tokenEcc = TokenSm2Key("EccBoxSM2Key1");
    const ECCPUBLICKEYBLOB eccByHand = EccBlobOf(tokenEcc.get());
    EXPECT_EQ(0, std::memcmp(&eccByHand, &eccBlob, sizeof(eccBlob)));
    const std::string text = "sixteen byte key";
    const Bytes plain(text.begin(), text.end());
    // C2 of any length, beyond 32 bytes too.
    for (std::size_t n : {plain.size(), std::size_t{33}, std::size_t{500}}) {
        Bytes longer(n, 0x6B);
        // The text fills the first 16 bytes and 0x6B the rest, so n must not be smaller than the
        // text.
        std::copy(plain.begin(), plain.end(), longer.begin());
        Bytes cipher = Sm2EncryptToBlob(Sm2KeyOfBlob(eccBlob).get(), longer);
        Bytes out(n);
        ULONG outLength = static_cast<ULONG>(out.size());
        ASSERT_EQ(SAR_OK, SKF_ECCDecrypt(ecc, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()),
                                         out.data(), &outLength))
            << n;
        // Cutting to the reported length makes a wrong outLength fail the comparison, even if the
        // bytes written are right.
        out.resize(outLength);
        EXPECT_EQ(longer, out);
    }
    ULONG outLength = 0;

    RSAPUBLICKEYBLOB rsaBlob;
    length = sizeof(rsaBlob);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(rsa, FALSE, reinterpret_cast<BYTE*>(&rsaBlob), &length));
    Rsa tokenRsa = TokenRsaKey("RsaBoxRSAKey1");
    const RSAPUBLICKEYBLOB rsaByHand = RsaBlobOf(tokenRsa.get());
    EXPECT_EQ(0, std::memcmp(&rsaByHand, &rsaBlob, sizeof(rsaBlob)));
    Bytes rsaCipher(128);
    // A 1024-bit key takes at most 128 - 11 = 117 bytes with this padding, and the text has 16.
    ASSERT_EQ(128, RSA_public_encrypt(static_cast<int>(plain.size()), plain.data(),
                                      rsaCipher.data(), RsaKeyOfBlob(rsaBlob).get(),
                                      RSA_PKCS1_PADDING));
    Bytes rsaOut(128);
    outLength = 128;
    ASSERT_EQ(SAR_OK, SKF_RSADecrypt(rsa, rsaCipher.data(), 128, rsaOut.data(), &outLength));
    // The buffer has the size of the modulus, but only the 16 bytes left after removing the
    // padding count.
    rsaOut.resize(outLength);
    EXPECT_EQ(plain, rsaOut);
}

}  // namespace
