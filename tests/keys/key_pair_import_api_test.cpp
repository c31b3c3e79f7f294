// The imports of protected encryption key pairs, with the protection built by
// OpenSSL as a sender would: a random SM4 key wrapped for the container's
// signing public key (SM2, or RSA PKCS#1 v1.5), the private key SM4-encrypted
// without padding and with a zero IV. An import is right when the imported
// pair decrypts what OpenSSL encrypted to the sender's key.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// First of OpenSSL: it lets the long-standing RSA calls through.
#include "algo/openssl_legacy.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "token/object_labels.h"
#include "tests/keys/key_pair_test_openssl.h"
#include "tests/keys/visible_state.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;
using namespace key_pair_test;

Bytes RandomBytes(std::size_t n) {
    Bytes out(n);
    EXPECT_EQ(1, RAND_bytes(out.data(), static_cast<int>(n)));
    return out;
}

// SM4 without padding, ECB or CBC with an all-zero IV.
Bytes Sm4Encrypt(bool cbc, const Bytes& key, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                                    cbc ? iv : nullptr));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(plain.size() + 16);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())));
    EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

Bytes Sm2PrivateValue(EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
    Bytes out(32);
    EXPECT_EQ(32, BN_bn2binpad(d, out.data(), 32));
    BN_clear_free(d);
    return out;
}

// An ENVELOPEDKEYBLOB with room for its cipher bytes.
struct Envelope {
    Bytes bytes;
    ENVELOPEDKEYBLOB* get() { return reinterpret_cast<ENVELOPEDKEYBLOB*>(bytes.data()); }
};

// The envelope of the private value d (32 bytes) and the public key pub for a
// container whose signing key is signer: the session key (wrapped as given,
// padded with zeros to 16 bytes for SM4) encrypts the 64-byte PrivateKey
// field.
Envelope MakeEnvelopeOf(EVP_PKEY* signer, const Bytes& d, const ECCPUBLICKEYBLOB& pub,
                        const Bytes& wrappedKey, ULONG algId, bool cbc) {
    Bytes sessionKey = wrappedKey;
    sessionKey.resize(16, 0);
    Bytes field(64, 0);
    std::memcpy(field.data() + 32, d.data(), 32);
    const Bytes encrypted = Sm4Encrypt(cbc, sessionKey, field);
    const Bytes cipherBlob = Sm2EncryptToBlob(signer, wrappedKey);

    Envelope e;
    e.bytes.assign(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + cipherBlob.size(), 0);
    ENVELOPEDKEYBLOB* blob = e.get();
    blob->Version = 1;
    blob->ulSymmAlgID = algId;
    blob->ulBits = 256;
    EXPECT_EQ(64u, encrypted.size());
    std::memcpy(blob->cbEncryptedPriKey, encrypted.data(), 64);
    blob->PubKey = pub;
    std::memcpy(&blob->ECCCipherBlob, cipherBlob.data(), cipherBlob.size());
    return e;
}

// The envelope of an OpenSSL key pair.
Envelope MakeEnvelope(EVP_PKEY* signer, EVP_PKEY* pair, const Bytes& wrappedKey, ULONG algId,
                      bool cbc) {
    return MakeEnvelopeOf(signer, Sm2PrivateValue(pair), EccBlobOf(pair), wrappedKey, algId, cbc);
}

// The SM2 curve's order n, 32 bytes.
Bytes Sm2Order() {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    Bytes out(32);
    EXPECT_EQ(32, BN_bn2binpad(EC_GROUP_get0_order(group), out.data(), 32));
    EC_GROUP_free(group);
    return out;
}

// The public-key blob of d·G.
ECCPUBLICKEYBLOB Sm2BlobOfValue(const Bytes& d) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* bd = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EXPECT_EQ(1, EC_POINT_mul(group, point, bd, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(group, point, x, y, nullptr));
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = 256;
    EXPECT_EQ(32, BN_bn2binpad(x, blob.XCoordinate + 32, 32));
    EXPECT_EQ(32, BN_bn2binpad(y, blob.YCoordinate + 32, 32));
    BN_free(x);
    BN_free(y);
    BN_clear_free(bd);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return blob;
}

class KeyPairImportTest : public ContainerApiTest {
protected:
    // A logged-in SM2 container with a generated signing pair; its signing key.
    HCONTAINER Sm2Signer(const std::string& name, Pkey& signer) {
        Login();
        HCONTAINER c = Create(name);
        ECCPUBLICKEYBLOB blob;
        EXPECT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
        signer = Sm2KeyOfBlob(blob);
        return c;
    }
    HCONTAINER RsaSigner(const std::string& name, Rsa& signer) {
        Login();
        HCONTAINER c = Create(name);
        RSAPUBLICKEYBLOB blob;
        EXPECT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 1024, &blob));
        signer = RsaKeyOfBlob(blob);
        return c;
    }
    // The encryption public-key blob; empty when there is none.
    Bytes EncryptionBlob(HCONTAINER c) {
        Bytes blob(sizeof(RSAPUBLICKEYBLOB));
        ULONG length = static_cast<ULONG>(blob.size());
        if (SKF_ExportPublicKey(c, FALSE, blob.data(), &length) != SAR_OK) {
            return Bytes();
        }
        blob.resize(length);
        return blob;
    }
    // The imported SM2 pair decrypts what OpenSSL encrypted for pair.
    ULONG DecryptsFor(HCONTAINER c, EVP_PKEY* pair) {
        const Bytes plain = RandomBytes(24);
        Bytes cipher = Sm2EncryptToBlob(pair, plain);
        Bytes out(64);
        ULONG length = static_cast<ULONG>(out.size());
        const ULONG rv = SKF_ECCDecrypt(c, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()),
                                        out.data(), &length);
        if (rv == SAR_OK) {
            out.resize(length);
            EXPECT_EQ(plain, out);
        }
        return rv;
    }
    // The imported 1024-bit RSA pair decrypts what OpenSSL encrypted for key.
    ULONG RsaDecryptsFor(HCONTAINER c, RSA* key) {
        const Bytes plain = RandomBytes(20);
        Bytes cipher(128);
        EXPECT_EQ(128, RSA_public_encrypt(20, plain.data(), cipher.data(), key,
                                          RSA_PKCS1_PADDING));
        Bytes out(128);
        ULONG length = 128;
        const ULONG rv = SKF_RSADecrypt(c, cipher.data(), 128, out.data(), &length);
        if (rv == SAR_OK) {
            out.resize(length);
            EXPECT_EQ(plain, out);
        }
        return rv;
    }
};

// ---- SM2 ------------------------------------------------------------------------

struct ModeCase {
    ULONG algId;
    bool senderCbc;  // how the sender encrypted the private key
    bool matches;
};

class Sm2ImportModeTest : public KeyPairImportTest,
                          public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Sm2ImportModeTest, ImportedPairDecryptsWhatOpenSslEncrypted) {
    const ModeCase& k = GetParam();
    Pkey signer;
    HCONTAINER c = Sm2Signer("Sm2Imp", signer);
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(signer.get(), pair.get(), RandomBytes(16), k.algId, k.senderCbc);
    if (!k.matches) {
        // The same key bytes in the other mode give another private value,
        // whose public key is not PubKey: refused, nothing stored.
        EXPECT_EQ(SAR_INDATAERR, SKF_ImportECCKeyPair(c, e.get()));
        EXPECT_TRUE(EncryptionBlob(c).empty());
        return;
    }
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(c, e.get()));

    const ECCPUBLICKEYBLOB expected = EccBlobOf(pair.get());
    const Bytes exported = EncryptionBlob(c);
    ASSERT_EQ(sizeof(expected), exported.size());
    EXPECT_EQ(0, std::memcmp(&expected, exported.data(), sizeof(expected)));
    EXPECT_EQ(SAR_OK, DecryptsFor(c, pair.get()));
    ULONG type = 0;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(2u, type);
}

INSTANTIATE_TEST_SUITE_P(Modes, Sm2ImportModeTest,
                         ::testing::Values(ModeCase{SGD_SMS4_ECB, false, true},
                                           ModeCase{SGD_SMS4_CBC, true, true},
                                           ModeCase{SGD_SMS4_CBC, false, false}));

TEST_F(KeyPairImportTest, ShortUnwrappedKeyEndsInZeros) {
    Pkey signer;
    HCONTAINER c = Sm2Signer("Short", signer);
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(signer.get(), pair.get(), RandomBytes(8), SGD_SMS4_ECB, false);
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(c, e.get()));
    EXPECT_EQ(SAR_OK, DecryptsFor(c, pair.get()));
}

struct EnvelopeFault {
    const char* what;
    std::function<void(ENVELOPEDKEYBLOB&)> spoil;
    ULONG result;
    std::size_t tempKeysMade;  // session-key objects the call made (and destroyed)
    bool unwrapped;            // the token was asked to unwrap
};

TEST_F(KeyPairImportTest, Sm2EnvelopeFaultsLeaveTheContainerAsItWas) {
    Pkey signer;
    HCONTAINER c = Sm2Signer("Faults", signer);
    Pkey before = NewSm2KeyPair();
    Envelope first = MakeEnvelope(signer.get(), before.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(c, first.get()));
    const Bytes kept = EncryptionBlob(c);

    const EnvelopeFault faults[] = {
        {"CipherLen 33", [](ENVELOPEDKEYBLOB& b) { b.ECCCipherBlob.CipherLen = 33; },
         SAR_INDATAERR, 0, false},
        {"ulBits 192", [](ENVELOPEDKEYBLOB& b) { b.ulBits = 192; }, SAR_INDATAERR, 1, true},
        {"PubKey BitLen 192", [](ENVELOPEDKEYBLOB& b) { b.PubKey.BitLen = 192; }, SAR_INDATAERR,
         1, true},
        {"algorithm 0x404", [](ENVELOPEDKEYBLOB& b) { b.ulSymmAlgID = 0x404; },
         SAR_INVALIDPARAMERR, 0, true},
        {"SM2 as cipher", [](ENVELOPEDKEYBLOB& b) { b.ulSymmAlgID = SGD_SM2_3; },
         SAR_INVALIDPARAMERR, 0, true},
    };
    for (const EnvelopeFault& f : faults) {
        Pkey pair = NewSm2KeyPair();
        Envelope e = MakeEnvelope(signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
        f.spoil(*e.get());
        SoftTokenClearJournal();
        EXPECT_EQ(f.result, SKF_ImportECCKeyPair(c, e.get())) << f.what;
        EXPECT_EQ(f.unwrapped ? 1u : 0u, CountJournal("C_DecryptInit") > 0 ? 1u : 0u) << f.what;
        // The only objects made are temporary session keys, all destroyed again.
        EXPECT_EQ(f.tempKeysMade, CountJournal("C_CreateObject")) << f.what;
        EXPECT_EQ(f.tempKeysMade, CountJournal("C_DestroyObject")) << f.what;
        EXPECT_EQ(kept, EncryptionBlob(c)) << f.what;
    }
    EXPECT_EQ(SAR_OK, DecryptsFor(c, before.get()));

    // Without a logged-in user the unwrapping is refused.
    Logout();
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_ImportECCKeyPair(c, e.get()));
    EXPECT_EQ(kept, EncryptionBlob(c));
}

// Envelopes whose keys the library or the token refuses, after a good import:
// the old encryption pair, its certificate and everything else the caller
// sees stay, and a cipher text made for the old pair still decrypts.
TEST_F(KeyPairImportTest, RefusedSm2KeysLeaveTheOldPair) {
    Pkey signer;
    HCONTAINER c = Sm2Signer("Keep", signer);
    Pkey before = NewSm2KeyPair();
    Envelope first = MakeEnvelope(signer.get(), before.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(c, first.get()));
    Bytes cert = {0x30, 0x03, 0x02, 0x01, 0x01};
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, FALSE, cert.data(), 5));
    const Bytes plain = RandomBytes(24);
    Bytes earlier = Sm2EncryptToBlob(before.get(), plain);
    const container_test::VisibleState kept = container_test::VisibleStateOf(c, slot_);

    Pkey other = NewSm2KeyPair();
    const Bytes d = Sm2PrivateValue(other.get());
    const ECCPUBLICKEYBLOB pub = EccBlobOf(other.get());
    ECCPUBLICKEYBLOB offCurve = pub;
    offCurve.YCoordinate[63] ^= 1;
    const Bytes n = Sm2Order();
    Bytes nMinus1 = n;
    nMinus1[31] -= 1;  // the order is odd: no borrow
    struct Case {
        const char* what;
        Bytes d;
        ECCPUBLICKEYBLOB pub;
        ULONG expected;
    };
    const Case cases[] = {
        {"PubKey off the curve", d, offCurve, SAR_INDATAERR},
        {"private value 0", Bytes(32, 0), pub, SAR_INDATAERR},
        {"private value n", n, pub, SAR_INDATAERR},
        {"PubKey of another key", Sm2PrivateValue(before.get()), pub, SAR_INDATAERR},
        // In range for the library, refused by the token (1 + d has no inverse).
        {"private value n - 1", nMinus1, Sm2BlobOfValue(nMinus1), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& k : cases) {
        Envelope e = MakeEnvelopeOf(signer.get(), k.d, k.pub, RandomBytes(16), SGD_SMS4_ECB, false);
        EXPECT_EQ(k.expected, SKF_ImportECCKeyPair(c, e.get())) << k.what;
        EXPECT_TRUE(kept == container_test::VisibleStateOf(c, slot_)) << k.what;
        Bytes out(64);
        ULONG length = static_cast<ULONG>(out.size());
        ASSERT_EQ(SAR_OK, SKF_ECCDecrypt(c, reinterpret_cast<ECCCIPHERBLOB*>(earlier.data()),
                                         out.data(), &length))
            << k.what;
        EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + length)) << k.what;
    }
    // The good envelope of the same key replaces the pair; the certificate stays.
    Envelope good = MakeEnvelopeOf(signer.get(), d, pub, RandomBytes(16), SGD_SMS4_ECB, false);
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(c, good.get()));
    EXPECT_EQ(SAR_OK, DecryptsFor(c, other.get()));
    const container_test::VisibleState now = container_test::VisibleStateOf(c, slot_);
    EXPECT_EQ(kept.encryptCert, now.encryptCert);
    EXPECT_EQ(kept.objects, now.objects);
    EXPECT_EQ(1u, objects_->Find(CKO_PRIVATE_KEY, "KeepSM2Key1").size());
    EXPECT_EQ(1u, objects_->Find(CKO_PUBLIC_KEY, "KeepSM2Key1").size());
}

// ---- RSA ----------------------------------------------------------------------------

class RsaImportModeTest : public KeyPairImportTest,
                          public ::testing::WithParamInterface<ModeCase> {};

// The DER RSAPrivateKey of key, zero-filled to whole SM4 blocks.
Bytes PaddedDer(RSA* key) {
    unsigned char* der = nullptr;
    const int n = i2d_RSAPrivateKey(key, &der);
    Bytes out(der, der + n);
    OPENSSL_clear_free(der, static_cast<std::size_t>(n));
    out.resize((out.size() + 15) / 16 * 16, 0);
    return out;
}

Bytes RsaWrap(RSA* signer, const Bytes& sessionKey) {
    Bytes out(static_cast<std::size_t>(RSA_size(signer)));
    const int n = RSA_public_encrypt(static_cast<int>(sessionKey.size()), sessionKey.data(),
                                     out.data(), signer, RSA_PKCS1_PADDING);
    EXPECT_EQ(static_cast<int>(out.size()), n);
    return out;
}

Rsa NewRsaKey(int bits) {
    Rsa key(RSA_new());
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    EXPECT_EQ(1, RSA_generate_key_ex(key.get(), bits, e, nullptr));
    BN_free(e);
    return key;
}

TEST_P(RsaImportModeTest, ImportedPairDecryptsWhatOpenSslEncrypted) {
    const ModeCase& k = GetParam();
    Rsa signer;
    HCONTAINER c = RsaSigner("RsaImp", signer);
    Rsa pair = NewRsaKey(1024);
    const Bytes sessionKey = RandomBytes(16);
    Bytes wrapped = RsaWrap(signer.get(), sessionKey);
    Bytes data = Sm4Encrypt(k.senderCbc, sessionKey, PaddedDer(pair.get()));
    const ULONG rv = SKF_ImportRSAKeyPair(c, k.algId, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                          data.data(), static_cast<ULONG>(data.size()));
    if (!k.matches) {
        // Decrypted in the other mode, the data is no DER key.
        EXPECT_EQ(0x80001001u, rv);
        EXPECT_TRUE(EncryptionBlob(c).empty());
        return;
    }
    ASSERT_EQ(SAR_OK, rv);
    const RSAPUBLICKEYBLOB expected = RsaBlobOf(pair.get());
    const Bytes exported = EncryptionBlob(c);
    ASSERT_EQ(sizeof(expected), exported.size());
    EXPECT_EQ(0, std::memcmp(&expected, exported.data(), sizeof(expected)));
    EXPECT_EQ(SAR_OK, RsaDecryptsFor(c, pair.get()));
}

INSTANTIATE_TEST_SUITE_P(Modes, RsaImportModeTest,
                         ::testing::Values(ModeCase{SGD_SMS4_ECB, false, true},
                                           ModeCase{SGD_SMS4_CBC, true, true},
                                           ModeCase{SGD_SMS4_ECB, true, false}));

TEST_F(KeyPairImportTest, RsaDataFaults) {
    Rsa signer;
    HCONTAINER c = RsaSigner("RsaFaults", signer);
    const Bytes sessionKey = RandomBytes(16);
    Bytes wrapped = RsaWrap(signer.get(), sessionKey);
    const ULONG wrappedLength = static_cast<ULONG>(wrapped.size());
    struct Case {
        const char* what;
        Bytes data;
        ULONG result;  // 0: any failure the module reports
    };
    const Case cases[] = {
        {"16 zero bytes", Sm4Encrypt(false, sessionKey, Bytes(16, 0)), 0x80001001u},
        {"no data", Bytes(), 0x80001001u},
        {"not whole blocks", RandomBytes(17), 0},
    };
    for (const Case& k : cases) {
        Bytes data = k.data;
        SoftTokenClearJournal();
        const ULONG rv = SKF_ImportRSAKeyPair(c, SGD_SMS4_ECB, wrapped.data(), wrappedLength,
                                              data.empty() ? nullptr : data.data(),
                                              static_cast<ULONG>(data.size()));
        if (k.result != 0) {
            EXPECT_EQ(k.result, rv) << k.what;
        } else {
            EXPECT_NE(SAR_OK, rv) << k.what;
        }
        // The temporary key was made after the unwrapping and destroyed again.
        EXPECT_EQ(1u, CountJournal("C_CreateObject")) << k.what;
        EXPECT_EQ(1u, CountJournal("C_DestroyObject")) << k.what;
        EXPECT_TRUE(EncryptionBlob(c).empty()) << k.what;
    }
}

// The token refuses to destroy the temporary session key once, or carries the
// destruction out and reports a failure: the import is done all the same, and
// no session key is left on the token for another session to find; a
// decryption that failed still returns its own failure. The temporary handle
// is freed on every path (LeakSanitizer catches a lost one).
TEST_F(KeyPairImportTest, TemporaryKeyNeverOutlivesTheImport) {
    Pkey sm2Signer;
    HCONTAINER sm2 = Sm2Signer("TmpSm2", sm2Signer);
    Rsa rsaSigner;
    HCONTAINER rsa = RsaSigner("TmpRsa", rsaSigner);
    const Bytes sessionKey = RandomBytes(16);
    Bytes wrapped = RsaWrap(rsaSigner.get(), sessionKey);
    Bytes notBlocks = RandomBytes(17);
    SoftTokenClearJournal();
    const ULONG decryptionFailure = SKF_ImportRSAKeyPair(
        rsa, SGD_SMS4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), notBlocks.data(),
        static_cast<ULONG>(notBlocks.size()));
    ASSERT_NE(SAR_OK, decryptionFailure);
    ASSERT_EQ(1u, CountJournal("C_DestroyObject"));

    for (bool afterCall : {false, true}) {
        SCOPED_TRACE(afterCall ? "destroyed, reported failed" : "refused");
        auto arm = [&] {
            if (afterCall) {
                SoftTokenFailNextAfterCall("C_DestroyObject", CKR_DEVICE_ERROR);
            } else {
                SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
            }
        };
        auto expectNoSessionObject = [&](const char* what) {
            EXPECT_EQ(SoftTokenTokenObjectCount(slot_), SoftTokenObjectCount(slot_)) << what;
        };

        Pkey pair = NewSm2KeyPair();
        Envelope e = MakeEnvelope(sm2Signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
        arm();
        EXPECT_EQ(SAR_OK, SKF_ImportECCKeyPair(sm2, e.get()));
        expectNoSessionObject("SM2 import");
        EXPECT_EQ(SAR_OK, DecryptsFor(sm2, pair.get()));

        Rsa key = NewRsaKey(1024);
        Bytes data = Sm4Encrypt(false, sessionKey, PaddedDer(key.get()));
        arm();
        EXPECT_EQ(SAR_OK, SKF_ImportRSAKeyPair(rsa, SGD_SMS4_ECB, wrapped.data(),
                                               static_cast<ULONG>(wrapped.size()), data.data(),
                                               static_cast<ULONG>(data.size())));
        expectNoSessionObject("RSA import");
        const RSAPUBLICKEYBLOB expected = RsaBlobOf(key.get());
        const Bytes exported = EncryptionBlob(rsa);
        ASSERT_EQ(sizeof(expected), exported.size());
        EXPECT_EQ(0, std::memcmp(&expected, exported.data(), sizeof(expected)));

        arm();
        EXPECT_EQ(decryptionFailure,
                  SKF_ImportRSAKeyPair(rsa, SGD_SMS4_ECB, wrapped.data(),
                                       static_cast<ULONG>(wrapped.size()), notBlocks.data(),
                                       static_cast<ULONG>(notBlocks.size())));
        expectNoSessionObject("failed RSA import");
        EXPECT_EQ(exported, EncryptionBlob(rsa));
    }

    // The device's name cannot be read when the temporary key goes: the key
    // is found by its serial all the same.
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(sm2Signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, SKF_ImportECCKeyPair(sm2, e.get()));
    const std::vector<std::string> journal = SoftTokenJournal();
    const auto destroy = std::find(journal.begin(), journal.end(), "C_DestroyObject");
    ASSERT_NE(journal.end(), destroy);
    const std::size_t nameRead =
        static_cast<std::size_t>(std::count(journal.begin(), destroy, "AuxGetSlotName"));
    ASSERT_NE(0u, nameRead);
    SoftTokenFailAfterCallNumber("AuxGetSlotName", nameRead, CKR_DEVICE_ERROR);
    EXPECT_EQ(SAR_OK, SKF_ImportECCKeyPair(sm2, e.get()));
    EXPECT_EQ(SoftTokenTokenObjectCount(slot_), SoftTokenObjectCount(slot_));
}

// A copy of key with the public exponent e (when not 0) and, when asked, a
// coefficient that does not belong to the primes.
Rsa AlteredRsaKey(const RSA* key, BN_ULONG e, bool wrongCoefficient) {
    Rsa copy(RSA_new());
    BIGNUM* iqmp = BN_dup(RSA_get0_iqmp(key));
    if (wrongCoefficient) {
        BN_add_word(iqmp, 1);
    }
    BIGNUM* exponent = BN_dup(RSA_get0_e(key));
    if (e != 0) {
        BN_set_word(exponent, e);
    }
    RSA_set0_key(copy.get(), BN_dup(RSA_get0_n(key)), exponent, BN_dup(RSA_get0_d(key)));
    RSA_set0_factors(copy.get(), BN_dup(RSA_get0_p(key)), BN_dup(RSA_get0_q(key)));
    RSA_set0_crt_params(copy.get(), BN_dup(RSA_get0_dmp1(key)), BN_dup(RSA_get0_dmq1(key)), iqmp);
    return copy;
}

// DER keys that the library or the token refuses, after a good import: the
// old encryption pair and everything else the caller sees stay, and a cipher
// text made for the old pair still decrypts.
TEST_F(KeyPairImportTest, RefusedRsaKeysLeaveTheOldPair) {
    Rsa signer;
    HCONTAINER c = RsaSigner("Keep", signer);
    const Bytes sessionKey = RandomBytes(16);
    Bytes wrapped = RsaWrap(signer.get(), sessionKey);
    auto import = [&](RSA* key) {
        Bytes data = Sm4Encrypt(false, sessionKey, PaddedDer(key));
        return SKF_ImportRSAKeyPair(c, SGD_SMS4_ECB, wrapped.data(),
                                    static_cast<ULONG>(wrapped.size()), data.data(),
                                    static_cast<ULONG>(data.size()));
    };
    Rsa before = NewRsaKey(1024);
    ASSERT_EQ(SAR_OK, import(before.get()));
    Bytes cert = {0x30, 0x03, 0x02, 0x01, 0x01};
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, FALSE, cert.data(), 5));
    const Bytes plain = RandomBytes(20);
    Bytes earlier(128);
    ASSERT_EQ(128, RSA_public_encrypt(20, plain.data(), earlier.data(), before.get(),
                                      RSA_PKCS1_PADDING));
    const container_test::VisibleState kept = container_test::VisibleStateOf(c, slot_);

    Rsa other = NewRsaKey(1024);
    struct Case {
        const char* what;
        Rsa key;
        ULONG expected;
    } cases[] = {
        {"modulus of 2056 bits", NewRsaKey(2056), SAR_INVALIDPARAMERR},
        {"exponent 1", AlteredRsaKey(other.get(), 1, false), SAR_INVALIDPARAMERR},
        {"exponent 65536", AlteredRsaKey(other.get(), 0x10000, false), SAR_INVALIDPARAMERR},
        // Readable for the library, refused by the token.
        {"wrong coefficient", AlteredRsaKey(other.get(), 0, true), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (Case& k : cases) {
        EXPECT_EQ(k.expected, import(k.key.get())) << k.what;
        EXPECT_TRUE(kept == container_test::VisibleStateOf(c, slot_)) << k.what;
        Bytes out(128);
        ULONG length = 128;
        ASSERT_EQ(SAR_OK, SKF_RSADecrypt(c, earlier.data(), 128, out.data(), &length)) << k.what;
        EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + length)) << k.what;
    }
    // The key of 2048 bits, the widest a blob carries, replaces the pair.
    Rsa widest = NewRsaKey(2048);
    ASSERT_EQ(SAR_OK, import(widest.get()));
    const RSAPUBLICKEYBLOB expected = RsaBlobOf(widest.get());
    const container_test::VisibleState now = container_test::VisibleStateOf(c, slot_);
    ASSERT_EQ(sizeof(expected), now.encryptKey.size());
    EXPECT_EQ(0, std::memcmp(&expected, now.encryptKey.data(), sizeof(expected)));
    EXPECT_EQ(kept.encryptCert, now.encryptCert);
    EXPECT_EQ(kept.objects, now.objects);
}

// ---- container checks and arguments -----------------------------------------------

TEST_F(KeyPairImportTest, WrongContainerIsRefusedBeforeTheTokenUnwraps) {
    Pkey sm2Signer;
    HCONTAINER sm2 = Sm2Signer("S", sm2Signer);
    Rsa rsaSigner;
    HCONTAINER rsa = RsaSigner("R", rsaSigner);
    HCONTAINER empty = Create("E");
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(sm2Signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    Bytes data(64, 1);
    Bytes wrapped(128, 1);
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_FAIL, SKF_ImportECCKeyPair(rsa, e.get()));
    EXPECT_EQ(SAR_FAIL, SKF_ImportECCKeyPair(empty, e.get()));
    EXPECT_EQ(SAR_FAIL, SKF_ImportRSAKeyPair(sm2, SGD_SMS4_ECB, wrapped.data(), 128, data.data(), 64));
    EXPECT_EQ(SAR_FAIL, SKF_ImportRSAKeyPair(empty, SGD_SMS4_ECB, wrapped.data(), 128, data.data(), 64));
    // A wrapped key longer than the signing key's modulus: nothing past the
    // modulus' length is read.
    for (ULONG length : {129u, 0xFFFFFFFFu}) {
        EXPECT_EQ(static_cast<ULONG>(CKR_ENCRYPTED_DATA_LEN_RANGE),
                  SKF_ImportRSAKeyPair(rsa, SGD_SMS4_ECB, wrapped.data(), length, data.data(), 64))
            << length;
    }
    EXPECT_EQ(0u, CountJournal("C_DecryptInit"));
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));

    // Only a signing public key counts: an SM2 container holding just an
    // encryption pair is refused too.
    objects_->Sm2KeyPair("EncOnlySM2Key1");
    HCONTAINER encOnly = Open("EncOnly");
    EXPECT_EQ(SAR_FAIL, SKF_ImportECCKeyPair(encOnly, e.get()));

    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, const_cast<char*>("S")));
    EXPECT_EQ(0x80005000u, SKF_ImportECCKeyPair(sm2, e.get()));
}

TEST_F(KeyPairImportTest, NullArgumentsComeFirst) {
    Pkey signer;
    HCONTAINER c = Sm2Signer("Nulls", signer);
    Pkey pair = NewSm2KeyPair();
    Envelope e = MakeEnvelope(signer.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    Bytes data(64, 1);
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ImportECCKeyPair(nullptr, e.get()));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ImportECCKeyPair(c, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ImportRSAKeyPair(nullptr, SGD_SMS4_ECB, data.data(), 64,
                                                        data.data(), 64));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ImportRSAKeyPair(c, SGD_SMS4_ECB, nullptr, 64, data.data(), 64));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ImportRSAKeyPair(c, SGD_SMS4_ECB, data.data(), 64, nullptr, 64));
    EXPECT_EQ(0u, SoftTokenJournalSize());
}

// ---- creations the module carried out but reported failed ------------------------

// A replacement whose creation the module made and still reported failed:
// the old key or certificate stays; the retry replaces it; once the token is
// pulled and put back, the container holds exactly the retried objects (no
// orphan under their label) and they work.
struct OrphanCase {
    const char* what;
    const char* entry;
    std::size_t number;  // which call of the entry fails after doing its work
    bool signer;         // the container first gets an SM2 signing pair
    // Replaces the container's key or certificate with a new one, whose
    // exported bytes go to made.
    std::function<ULONG(KeyPairImportTest&, HCONTAINER, Bytes& made)> replace;
    // What the caller reads back of it.
    std::function<Bytes(HCONTAINER)> visible;
    // Uses the new key (made is what replace gave).
    std::function<ULONG(KeyPairImportTest&, HCONTAINER, const Bytes& made)> works;
    // The classes and labels of the objects that must be there once each.
    std::vector<std::pair<CK_OBJECT_CLASS, std::string>> objects;
};

void PrintTo(const OrphanCase& k, std::ostream* out) { *out << k.what; }

// The replacements of a container's keys and certificates, with what they
// need: the signing keys that envelopes are made for, and the SM2 pairs
// imported.
class ReplacementTest : public KeyPairImportTest {
public:
    // The imported pair whose exported blob is made decrypts for OpenSSL.
    ULONG ImportedDecrypts(HCONTAINER c, const Bytes& made) {
        return DecryptsFor(c, imported_[made].get());
    }

    Pkey signer_;
    Rsa rsaSigner_;
    std::map<Bytes, Pkey> imported_;  // the pairs imported, by exported blob
};

class OrphanTest : public ReplacementTest, public ::testing::WithParamInterface<OrphanCase> {
public:
    static constexpr const char* kName = "Orphan";
};

Bytes BytesOf(const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

template <class Blob>
Blob BlobFrom(const Bytes& made) {
    Blob blob;
    EXPECT_EQ(sizeof(blob), made.size());
    std::memcpy(&blob, made.data(), std::min(sizeof(blob), made.size()));
    return blob;
}

Bytes PublicKeyOf(HCONTAINER c, BOOL sign) {
    return container_test::ExportedBytes(
        [&](BYTE* b, ULONG* l) { return SKF_ExportPublicKey(c, sign, b, l); });
}

ULONG GenerateSm2(KeyPairImportTest&, HCONTAINER c, Bytes& made) {
    ECCPUBLICKEYBLOB blob;
    const ULONG rv = SKF_GenECCKeyPair(c, SGD_SM2_1, &blob);
    made = BytesOf(&blob, sizeof(blob));
    return rv;
}

ULONG Sm2SignsFor(KeyPairImportTest&, HCONTAINER c, const Bytes& made) {
    Pkey key = Sm2KeyOfBlob(BlobFrom<ECCPUBLICKEYBLOB>(made));
    const Bytes message = RandomBytes(40);
    Bytes digest = Sm2Digest(key.get(), message);
    ECCSIGNATUREBLOB signature;
    const ULONG rv = SKF_ECCSignData(c, digest.data(), 32, &signature);
    if (rv == SAR_OK) {
        EXPECT_TRUE(Sm2Verify(key.get(), message, signature));
    }
    return rv;
}

ULONG GenerateRsa(KeyPairImportTest&, HCONTAINER c, Bytes& made) {
    RSAPUBLICKEYBLOB blob;
    const ULONG rv = SKF_GenRSAKeyPair(c, 1024, &blob);
    made = BytesOf(&blob, sizeof(blob));
    return rv;
}

ULONG RsaSignsFor(KeyPairImportTest&, HCONTAINER c, const Bytes& made) {
    Rsa key = RsaKeyOfBlob(BlobFrom<RSAPUBLICKEYBLOB>(made));
    Bytes data = RandomBytes(20);
    Bytes signature(128);
    ULONG length = 128;
    const ULONG rv = SKF_RSASignData(c, data.data(), 20, signature.data(), &length);
    if (rv == SAR_OK) {
        Bytes opened(128);
        EXPECT_EQ(20, RSA_public_decrypt(static_cast<int>(length), signature.data(),
                                         opened.data(), key.get(), RSA_PKCS1_PADDING));
        opened.resize(20);
        EXPECT_EQ(data, opened);
    }
    return rv;
}

Bytes RandomCertificate() {
    Bytes cert = {0x30, 0x0a, 0x04, 0x08};
    const Bytes tail = RandomBytes(8);
    cert.insert(cert.end(), tail.begin(), tail.end());
    return cert;
}

Bytes ExportedCertificate(HCONTAINER c, bool ca) {
    return container_test::ExportedBytes([&](BYTE* b, ULONG* l) {
        return ca ? SKF_ExportCACertificate(c, b, l) : SKF_ExportCertificate(c, TRUE, b, l);
    });
}

ULONG ImportSignCertificate(KeyPairImportTest&, HCONTAINER c, Bytes& made) {
    made = RandomCertificate();
    return SKF_ImportCertificate(c, TRUE, made.data(), static_cast<ULONG>(made.size()));
}

ULONG ImportCaCertificate(KeyPairImportTest&, HCONTAINER c, Bytes& made) {
    made = RandomCertificate();
    return SKF_ImportCACertificate(c, made.data(), static_cast<ULONG>(made.size()));
}

TEST_P(OrphanTest, AFailedCreationLeavesNoOrphanAndTheRetryIsTheOneKey) {
    const OrphanCase& k = GetParam();
    HCONTAINER c = nullptr;
    if (k.signer) {
        c = Sm2Signer(kName, signer_);
    } else {
        Login();
        c = Create(kName);
    }
    Bytes old;
    Bytes failed;
    Bytes made;
    ASSERT_EQ(SAR_OK, k.replace(*this, c, old));

    SoftTokenFailAfterCallNumber(k.entry, k.number, CKR_DEVICE_ERROR);
    EXPECT_NE(SAR_OK, k.replace(*this, c, failed));
    EXPECT_EQ(old, k.visible(c)) << "the old one stays";
    ASSERT_EQ(SAR_OK, k.replace(*this, c, made));
    EXPECT_EQ(made, k.visible(c));

    // A fresh Device, as after the token was pulled and put back.
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
    ULONG retry = 0;
    if (SKF_VerifyPIN(app_, USER_TYPE, const_cast<char*>(container_test::kUserPin), &retry) !=
        SAR_OK) {
        ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app_, USER_TYPE,
                                        const_cast<char*>(container_test::kUserPin), &retry));
    }
    HCONTAINER reopened = Open(kName);
    EXPECT_EQ(made, k.visible(reopened));
    EXPECT_EQ(SAR_OK, k.works(*this, reopened, made));
    P11Session fresh(slot_, false);
    container_test::TokenObjects objects(fresh);
    for (const auto& object : k.objects) {
        EXPECT_EQ(1u, objects.Find(object.first, object.second).size()) << object.second;
    }
}

const std::string kOrphanSm2Sign = MakeSm2KeyLabel(OrphanTest::kName, 2, false);
const std::string kOrphanSm2Encrypt = MakeSm2KeyLabel(OrphanTest::kName, 1, false);

ULONG ImportedDecrypts(KeyPairImportTest& t, HCONTAINER c, const Bytes& made) {
    return static_cast<ReplacementTest&>(t).ImportedDecrypts(c, made);
}

ULONG ImportSm2(KeyPairImportTest& t, HCONTAINER c, Bytes& made) {
    auto& test = static_cast<ReplacementTest&>(t);
    Pkey pair = NewSm2KeyPair();
    Envelope e =
        MakeEnvelope(test.signer_.get(), pair.get(), RandomBytes(16), SGD_SMS4_ECB, false);
    const ECCPUBLICKEYBLOB blob = EccBlobOf(pair.get());
    made = BytesOf(&blob, sizeof(blob));
    test.imported_[made] = std::move(pair);
    return SKF_ImportECCKeyPair(c, e.get());
}

const OrphanCase kOrphanCases[] = {
    {"GenECCKeyPair", "C_GenerateKeyPair", 1, false, GenerateSm2,
     [](HCONTAINER c) { return PublicKeyOf(c, TRUE); }, Sm2SignsFor,
     {{CKO_PUBLIC_KEY, kOrphanSm2Sign}, {CKO_PRIVATE_KEY, kOrphanSm2Sign}}},
    {"GenRSAKeyPair", "C_GenerateKeyPair", 1, false, GenerateRsa,
     [](HCONTAINER c) { return PublicKeyOf(c, TRUE); }, RsaSignsFor,
     {{CKO_PUBLIC_KEY, MakeRsaKeyLabel(OrphanTest::kName, 2, false)},
      {CKO_PRIVATE_KEY, MakeRsaKeyLabel(OrphanTest::kName, 2, false)}}},
    // The first C_CreateObject of an import makes its temporary session key;
    // the second the public key, the third the private key.
    {"ImportECCKeyPair, public key", "C_CreateObject", 2, true, ImportSm2,
     [](HCONTAINER c) { return PublicKeyOf(c, FALSE); }, ImportedDecrypts,
     {{CKO_PUBLIC_KEY, kOrphanSm2Encrypt}, {CKO_PRIVATE_KEY, kOrphanSm2Encrypt}}},
    {"ImportECCKeyPair, private key", "C_CreateObject", 3, true, ImportSm2,
     [](HCONTAINER c) { return PublicKeyOf(c, FALSE); }, ImportedDecrypts,
     {{CKO_PUBLIC_KEY, kOrphanSm2Encrypt}, {CKO_PRIVATE_KEY, kOrphanSm2Encrypt}}},
    {"ImportCertificate", "C_CreateObject", 1, true, ImportSignCertificate,
     [](HCONTAINER c) { return ExportedCertificate(c, false); },
     [](KeyPairImportTest&, HCONTAINER, const Bytes&) { return ULONG{SAR_OK}; },
     {{CKO_CERTIFICATE, MakeCertLabel(OrphanTest::kName, 2, false)}}},
    {"ImportCACertificate", "C_CreateObject", 1, true, ImportCaCertificate,
     [](HCONTAINER c) { return ExportedCertificate(c, true); },
     [](KeyPairImportTest&, HCONTAINER, const Bytes&) { return ULONG{SAR_OK}; },
     {{CKO_CERTIFICATE, MakeCertLabel(OrphanTest::kName, 0, false)}}},
};

INSTANTIATE_TEST_SUITE_P(Replacements, OrphanTest, ::testing::ValuesIn(kOrphanCases));

// ---- every failure a replacement can meet ------------------------------------------

using container_test::VisibleState;

ULONG ImportRsa(KeyPairImportTest& t, HCONTAINER c, Bytes& made) {
    auto& test = static_cast<ReplacementTest&>(t);
    Rsa pair = NewRsaKey(1024);
    const Bytes sessionKey = RandomBytes(16);
    Bytes wrapped = RsaWrap(test.rsaSigner_.get(), sessionKey);
    Bytes data = Sm4Encrypt(false, sessionKey, PaddedDer(pair.get()));
    const RSAPUBLICKEYBLOB blob = RsaBlobOf(pair.get());
    made = BytesOf(&blob, sizeof(blob));
    return SKF_ImportRSAKeyPair(c, SGD_SMS4_ECB, wrapped.data(),
                                static_cast<ULONG>(wrapped.size()), data.data(),
                                static_cast<ULONG>(data.size()));
}

// What other software makes under a label of the container: a key pair of
// token objects, or a certificate.
enum class Elsewhere { Sm2Pair, RsaPair, Certificate };

struct SharedLabel {
    Elsewhere made;
    const char* suffix;  // the label is the container's name and this

    std::vector<CK_OBJECT_CLASS> Classes() const {
        if (made == Elsewhere::Certificate) {
            return {CKO_CERTIFICATE};
        }
        return {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
    }
};

// A container of the name with both pairs, both certificates and a CA
// certificate, and the checks of what the replacements leave of it.
class FullContainerTest : public ReplacementTest {
protected:
    static constexpr const char* kName = "Full";

    // The container; beside it objects of other software, some under labels
    // like its own.
    HCONTAINER Prepared(bool rsa) {
        HCONTAINER c = rsa ? RsaSigner(kName, rsaSigner_) : Sm2Signer(kName, signer_);
        Bytes made;
        EXPECT_EQ(SAR_OK, (rsa ? ImportRsa : ImportSm2)(*this, c, made));
        TopUpCertificates(c);
        objects_->DataObject("Else");
        objects_->Sm2KeyPair("ElseSM2Key2");
        objects_->Certificate("ElseCert2");
        objects_->DataObject(std::string(kName) + "Cert2", "other");
        others_ = {{CKO_DATA, "Else"},
                   {CKO_PUBLIC_KEY, "ElseSM2Key2"},
                   {CKO_PRIVATE_KEY, "ElseSM2Key2"},
                   {CKO_CERTIFICATE, "ElseCert2"},
                   {CKO_DATA, std::string(kName) + "Cert2"}};
        return c;
    }

    // Each certificate the container lacks (a new signing pair took the
    // signing one) is imported.
    void TopUpCertificates(HCONTAINER c) {
        const VisibleState s = container_test::VisibleStateOf(c, slot_);
        Bytes cert = RandomCertificate();
        const ULONG length = static_cast<ULONG>(cert.size());
        if (s.signCert.empty()) {
            EXPECT_EQ(SAR_OK, SKF_ImportCertificate(c, TRUE, cert.data(), length));
        }
        if (s.encryptCert.empty()) {
            EXPECT_EQ(SAR_OK, SKF_ImportCertificate(c, FALSE, cert.data(), length));
        }
        if (s.caCert.empty()) {
            EXPECT_EQ(SAR_OK, SKF_ImportCACertificate(c, cert.data(), length));
        }
    }

    // The pairs s shows sign and decrypt for OpenSSL's view of their keys.
    void ExpectUsable(HCONTAINER c, const VisibleState& s, bool rsa) {
        const std::size_t blobSize = rsa ? sizeof(RSAPUBLICKEYBLOB) : sizeof(ECCPUBLICKEYBLOB);
        ASSERT_EQ(blobSize, s.signKey.size());
        ASSERT_EQ(blobSize, s.encryptKey.size());
        if (rsa) {
            EXPECT_EQ(SAR_OK, RsaSignsFor(*this, c, s.signKey));
            Rsa key = RsaKeyOfBlob(BlobFrom<RSAPUBLICKEYBLOB>(s.encryptKey));
            EXPECT_EQ(SAR_OK, RsaDecryptsFor(c, key.get()));
        } else {
            EXPECT_EQ(SAR_OK, Sm2SignsFor(*this, c, s.signKey));
            Pkey key = Sm2KeyOfBlob(BlobFrom<ECCPUBLICKEYBLOB>(s.encryptKey));
            EXPECT_EQ(SAR_OK, DecryptsFor(c, key.get()));
        }
    }

    void ExpectOthersKept() {
        P11Session fresh(slot_, false);
        container_test::TokenObjects objects(fresh);
        for (const auto& object : others_) {
            EXPECT_EQ(1u, objects.Find(object.first, object.second).size()) << object.second;
        }
    }

    std::vector<std::pair<CK_OBJECT_CLASS, std::string>> others_;
};

// One replacement of a key pair or certificate of a container.
struct ReplacementCase {
    const char* what;
    bool rsa;  // in an RSA container, else an SM2 one
    // The entries whose calls the walk fails in turn.
    std::vector<const char*> entries;
    std::function<ULONG(KeyPairImportTest&, HCONTAINER, Bytes& made)> replace;
    // Where the new key or certificate shows; a new signing key also takes
    // the signing certificate with it.
    Bytes VisibleState::*shows;
    // The label the replaced objects carry.
    SharedLabel label;
};

void PrintTo(const ReplacementCase& k, std::ostream* out) { *out << k.what; }

// The replacement walked through the failures of the module entries it
// calls: each call of each entry fails in turn, in both forms (at once, and
// after doing its work).
class ReplacementWalk : public FullContainerTest,
                        public ::testing::WithParamInterface<ReplacementCase> {};

// Whatever call fails, the container ends with one complete pair of each kind
// and every certificate, the same for the Device that made the call and for
// a fresh one, and usable: the old ones when the call failed, the new one
// when it returned 0. Nothing of other software is touched.
TEST_P(ReplacementWalk, EveryFailureLeavesOneUsablePairAndCertificate) {
    const ReplacementCase& k = GetParam();
    HCONTAINER c = Prepared(k.rsa);
    const bool newSigningPair = k.shows == &VisibleState::signKey;
    for (const char* entry : k.entries) {
        // The calls of the entry in a replacement that meets no failure.
        SoftTokenClearJournal();
        Bytes made;
        ASSERT_EQ(SAR_OK, k.replace(*this, c, made));
        const std::size_t calls = CountJournal(entry);
        ASSERT_GT(calls, 0u) << entry;
        for (std::size_t n = 1; n <= calls; ++n) {
            for (bool afterWork : {false, true}) {
                SCOPED_TRACE(std::string(entry) + " call " + std::to_string(n) +
                             (afterWork ? " fails after its work" : " fails at once"));
                TopUpCertificates(c);
                VisibleState expected = container_test::VisibleStateOf(c, slot_);
                if (afterWork) {
                    SoftTokenFailAfterCallNumber(entry, n, CKR_DEVICE_ERROR);
                } else {
                    SoftTokenFailCallNumber(entry, n, CKR_DEVICE_ERROR);
                }
                const ULONG rv = k.replace(*this, c, made);
                if (rv == SAR_OK) {
                    expected.*k.shows = made;
                    if (newSigningPair) {
                        expected.signCert.clear();
                        --expected.objects;
                    }
                } else {
                    EXPECT_EQ(static_cast<ULONG>(CKR_DEVICE_ERROR), rv);
                }
                EXPECT_TRUE(expected == container_test::VisibleStateOf(c, slot_));
                const VisibleState fresh = container_test::VisibleStateAfterReinsert(
                    slot_, app_, container_test::kUserPin, kName, &c);
                ASSERT_NE(nullptr, c);
                containers_.push_back(c);
                EXPECT_TRUE(expected == fresh);
                ExpectUsable(c, fresh, k.rsa);
                ExpectOthersKept();
            }
        }
    }
}

const ReplacementCase kReplacements[] = {
    {"GenECCKeyPair", false, {"C_DestroyObject", "C_GenerateKeyPair"}, GenerateSm2,
     &VisibleState::signKey, {Elsewhere::Sm2Pair, "SM2Key2"}},
    {"GenRSAKeyPair", true, {"C_DestroyObject", "C_GenerateKeyPair"}, GenerateRsa,
     &VisibleState::signKey, {Elsewhere::RsaPair, "RSAKey2"}},
    {"ImportECCKeyPair", false, {"C_DestroyObject", "C_CreateObject"}, ImportSm2,
     &VisibleState::encryptKey, {Elsewhere::Sm2Pair, "SM2Key1"}},
    {"ImportRSAKeyPair", true, {"C_DestroyObject", "C_CreateObject"}, ImportRsa,
     &VisibleState::encryptKey, {Elsewhere::RsaPair, "RSAKey1"}},
    {"ImportCertificate", false, {"C_DestroyObject", "C_CreateObject"}, ImportSignCertificate,
     &VisibleState::signCert, {Elsewhere::Certificate, "Cert2"}},
    {"ImportCACertificate", false, {"C_DestroyObject", "C_CreateObject"}, ImportCaCertificate,
     &VisibleState::caCert, {Elsewhere::Certificate, "Cert0"}},
};

std::string ReplacementName(const ::testing::TestParamInfo<ReplacementCase>& row) {
    return row.param.what;
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacementWalk, ::testing::ValuesIn(kReplacements),
                         ReplacementName);

// ---- objects that other software made under the container's labels -----------------

class SharedLabelTest : public FullContainerTest {
protected:
    std::string Label(const SharedLabel& l) const { return std::string(kName) + l.suffix; }

    void MakeElsewhere(const SharedLabel& l) {
        switch (l.made) {
        case Elsewhere::Sm2Pair:
            objects_->Sm2KeyPair(Label(l));
            break;
        case Elsewhere::RsaPair:
            objects_->RsaKeyPair(Label(l), 1024);
            break;
        case Elsewhere::Certificate:
            objects_->Certificate(Label(l));
            break;
        }
    }

    // The handles under the label, class by class, seen by a session of
    // other software that is opened anew.
    std::vector<std::vector<CK_OBJECT_HANDLE>> FoundUnder(const SharedLabel& l) {
        P11Session fresh(slot_, false);
        container_test::TokenObjects objects(fresh);
        std::vector<std::vector<CK_OBJECT_HANDLE>> found;
        for (CK_OBJECT_CLASS cls : l.Classes()) {
            found.push_back(objects.Find(cls, Label(l)));
        }
        return found;
    }
};

class SecondObjectTest : public SharedLabelTest,
                         public ::testing::WithParamInterface<ReplacementCase> {};

// Other software added a second key pair or certificate under a label of the
// container, so that a fresh Device finds none there. A replacement through
// such a Device retires both old ones: the next fresh Device finds exactly
// the new one, and it works.
TEST_P(SecondObjectTest, AReplacementLeavesOnlyTheNewOne) {
    const ReplacementCase& k = GetParam();
    HCONTAINER c = Prepared(k.rsa);
    MakeElsewhere(k.label);
    ASSERT_EQ(SAR_OK, container_test::ReopenAfterReinsert(slot_, app_, container_test::kUserPin,
                                                          kName, &c));
    containers_.push_back(c);
    Bytes made;
    ASSERT_EQ(SAR_OK, k.replace(*this, c, made));
    const VisibleState fresh =
        container_test::VisibleStateAfterReinsert(slot_, app_, container_test::kUserPin, kName, &c);
    ASSERT_NE(nullptr, c);
    containers_.push_back(c);
    EXPECT_EQ(made, fresh.*k.shows);
    for (const auto& handles : FoundUnder(k.label)) {
        EXPECT_EQ(1u, handles.size());
    }
    ExpectUsable(c, fresh, k.rsa);
    ExpectOthersKept();
}

INSTANTIATE_TEST_SUITE_P(Replacements, SecondObjectTest, ::testing::ValuesIn(kReplacements),
                         ReplacementName);

struct ReplacedElsewhereCase {
    const char* what;
    bool rsa;
    SharedLabel label;
    // A request the token refuses, or one whose creation fails after its work.
    std::function<ULONG(KeyPairImportTest&, HCONTAINER)> fails;
    ULONG expected;
};

void PrintTo(const ReplacedElsewhereCase& k, std::ostream* out) { *out << k.what; }

class ReplacedElsewhereTest : public SharedLabelTest,
                              public ::testing::WithParamInterface<ReplacedElsewhereCase> {};

// The replacement with the number-th call of entry made but reported failed.
std::function<ULONG(KeyPairImportTest&, HCONTAINER)> MadeButFailed(
    const char* entry, std::size_t number,
    ULONG (*replace)(KeyPairImportTest&, HCONTAINER, Bytes&)) {
    return [=](KeyPairImportTest& t, HCONTAINER c) {
        Bytes made;
        SoftTokenFailAfterCallNumber(entry, number, CKR_DEVICE_ERROR);
        return replace(t, c, made);
    };
}

// Other software replaced the objects under a label of the container with
// its own. A request that fails afterwards destroys what it made, and
// nothing of what stood under the label before.
TEST_P(ReplacedElsewhereTest, AFailedRequestLeavesTheirObjects) {
    const ReplacedElsewhereCase& k = GetParam();
    HCONTAINER c = Prepared(k.rsa);
    for (const auto& handles : FoundUnder(k.label)) {
        for (CK_OBJECT_HANDLE h : handles) {
            own_->DestroyObject(h);
        }
    }
    MakeElsewhere(k.label);
    const auto theirs = FoundUnder(k.label);
    EXPECT_EQ(k.expected, k.fails(*this, c));
    EXPECT_EQ(theirs, FoundUnder(k.label));
    ExpectOthersKept();
}

const ReplacedElsewhereCase kReplacedElsewhereCases[] = {
    {"GenRSAKeyPair of 100 bits", true, {Elsewhere::RsaPair, "RSAKey2"},
     [](KeyPairImportTest&, HCONTAINER c) {
         RSAPUBLICKEYBLOB blob;
         return SKF_GenRSAKeyPair(c, 100, &blob);
     },
     CKR_KEY_SIZE_RANGE},
    {"GenECCKeyPair", false, {Elsewhere::Sm2Pair, "SM2Key2"},
     MadeButFailed("C_GenerateKeyPair", 1, GenerateSm2), CKR_DEVICE_ERROR},
    // The third C_CreateObject of an import makes the private key.
    {"ImportECCKeyPair", false, {Elsewhere::Sm2Pair, "SM2Key1"},
     MadeButFailed("C_CreateObject", 3, ImportSm2), CKR_DEVICE_ERROR},
    {"ImportRSAKeyPair", true, {Elsewhere::RsaPair, "RSAKey1"},
     MadeButFailed("C_CreateObject", 3, ImportRsa), CKR_DEVICE_ERROR},
    {"ImportCertificate", false, {Elsewhere::Certificate, "Cert2"},
     MadeButFailed("C_CreateObject", 1, ImportSignCertificate), CKR_DEVICE_ERROR},
    {"ImportCACertificate", false, {Elsewhere::Certificate, "Cert0"},
     MadeButFailed("C_CreateObject", 1, ImportCaCertificate), CKR_DEVICE_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedElsewhereTest,
                         ::testing::ValuesIn(kReplacedElsewhereCases),
                         [](const ::testing::TestParamInfo<ReplacedElsewhereCase>& row) {
                             std::string name = row.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
