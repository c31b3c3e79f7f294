// Importing and exporting session keys against the software token: exported
// keys are unwrapped by OpenSSL (RSA PKCS#1 v1.5, SM2) and then encrypt as
// OpenSSL's SM4 does; keys wrapped by OpenSSL import and encrypt likewise.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algo/openssl_legacy.h"
#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/keys/container_test_support.h"
#include "tests/keys/key_pair_test_openssl.h"
#include "tests/keys/sym_test_support.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;
using key_pair_test::Bytes;
using key_pair_test::Pkey;
using key_pair_test::Rsa;
using sym_test::OpenSslSm4;

// 48 bytes are three whole SM4 blocks, which encryption without padding needs. The blocks are
// equal, so ECB repeats its output block and CBC does not: a key used in the wrong mode shows.
const Bytes kData = Bytes(48, 0x5A);
const Bytes kIv = Bytes(16, 0x0C);

// Writes tag, length and value. A length below 0x80 takes one byte, one from 0x80 to 0xFF takes
// 0x81 and a byte, so value must not exceed 255 bytes. An SM2 body around a 16-byte key is at most
// 35 + 35 + 34 + 18 = 122 bytes and takes the short form.
void AppendDer(Bytes& out, uint8_t tag, Bytes value) {
    out.push_back(tag);
    if (value.size() >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Turns a big-endian, zero-filled field into the content of a DER INTEGER, which must be minimal
// and is signed. A 64-byte field of 32 zeros and then 0x9A... becomes 33 bytes, 00 9A...; a field
// of zeros becomes the single byte 0. size must be at least 1.
Bytes DerInteger(const BYTE* field, std::size_t size) {
    std::size_t skip = 0;
    // Stopping one byte before the end keeps the last byte even when it is zero, so value[0] below
    // exists.
    while (skip + 1 < size && field[skip] == 0) {
        ++skip;
    }
    Bytes value(field + skip, field + size);
    // With its top bit set the number would read as negative; a zero in front keeps it positive.
    if (value[0] & 0x80) {
        value.insert(value.begin(), 0);
    }
    return value;
}

// The blob as OpenSSL's SM2 cipher text: SEQUENCE { x, y, hash, cipher }.
Bytes Sm2CipherDer(const ECCCIPHERBLOB& blob) {
    Bytes body;
    AppendDer(body, 0x02, DerInteger(blob.XCoordinate, sizeof(blob.XCoordinate)));
    AppendDer(body, 0x02, DerInteger(blob.YCoordinate, sizeof(blob.YCoordinate)));
    AppendDer(body, 0x04, Bytes(blob.HASH, blob.HASH + sizeof(blob.HASH)));
    // CipherLen and not sizeof gives the end: the cipher text runs on past the declared struct
    // into the caller's larger buffer.
    AppendDer(body, 0x04, Bytes(blob.Cipher, blob.Cipher + blob.CipherLen));
    Bytes der;
    AppendDer(der, 0x30, body);
    return der;
}

// Asks OpenSSL for the output size first, then decrypts. Any failure gives an empty result, which
// the 16-byte check in ExpectKeyIs reports.
Bytes OpenSslSm2Decrypt(EVP_PKEY* key, const Bytes& der) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::size_t length = 0;
    Bytes out;
    if (EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &length, der.data(), der.size()) == 1) {
        out.resize(length);
        if (EVP_PKEY_decrypt(ctx, out.data(), &length, der.data(), der.size()) == 1) {
            // The first call gives only an upper bound; the second sets length to the bytes really
            // written.
            out.resize(length);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Rsa NewRsaKey(int bits) {
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned int>(bits));
    // get1 takes a reference of its own, so the RSA key outlives the EVP_PKEY freed next, and the
    // returned Rsa owns that reference.
    RSA* rsa = EVP_PKEY_get1_RSA(pkey);
    EVP_PKEY_free(pkey);
    return Rsa(rsa);
}

// Judges a session key by its effect, as only a handle to it comes back: the handle encrypts kData
// and OpenSSL does the same with the expected key bytes. Object counts before and after a call
// show whether it left a key behind.
class SessionKeyTransferTest : public ContainerApiTest {
protected:
    // What the key of h makes of kData: SM4 in the key's mode, no padding.
    Bytes EncryptWith(HANDLE h, bool cbc) {
        BLOCKCIPHERPARAM p;
        // For ECB everything stays zero, so no IV is passed.
        std::memset(&p, 0, sizeof(p));
        if (cbc) {
            std::memcpy(p.IV, kIv.data(), kIv.size());
            p.IVLen = static_cast<ULONG>(kIv.size());
        }
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns Bytes.
        EXPECT_EQ(SAR_OK, SKF_EncryptInit(h, p));
        Bytes out(kData.size());
        // Goes in as the room in out and comes back as the bytes written.
        ULONG length = static_cast<ULONG>(out.size());
        EXPECT_EQ(SAR_OK, SKF_Encrypt(h, const_cast<BYTE*>(kData.data()),
                                      static_cast<ULONG>(kData.size()), out.data(), &length));
        out.resize(length);
        return out;
    }
    // The size check keeps a failed unwrapping, such as an empty key, from reaching OpenSSL. Being
    // fatal only here, it leaves this helper while the calling test runs on.
    void ExpectKeyIs(HANDLE h, bool cbc, const Bytes& key) {
        ASSERT_EQ(16u, key.size());
        EXPECT_EQ(OpenSslSm4(cbc, false, key, kIv, kData, true), EncryptWith(h, cbc));
    }
    // Counts session objects as well as token objects, so an open session key adds one.
    std::size_t Objects() { return SoftTokenObjectCount(slot_); }

    // Put into the output handle before a call that should not set it. It is not null, so a call
    // that cleared the handle would be noticed too.
    HANDLE const kUntouched = reinterpret_cast<HANDLE>(0x5151);
};

// ---- RSA export ----------------------------------------------------------------------

TEST_F(SessionKeyTransferTest, RsaExportUnwrapsWithOpenSsl) {
    Rsa peer = NewRsaKey(2048);
    RSAPUBLICKEYBLOB blob = key_pair_test::RsaBlobOf(peer.get());
    // The container has no key pair: the export wraps with the peer's key from the blob alone.
    HCONTAINER c = Create("NoKeys");
    const std::size_t before = Objects();

    // The length query draws nothing and makes nothing.
    HANDLE h = kUntouched;
    // Starting from 0, the 256 expected below can only have come from the query.
    ULONG length = 0;
    ASSERT_EQ(SAR_OK, SKF_RSAExportSessionKey(c, SGD_SMS4_CBC, &blob, nullptr, &length, &h));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(kUntouched, h);
    EXPECT_EQ(before, Objects());
    // One byte short: the needed length, and no key stays.
    Bytes wrapped(256);
    length = 255;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
              SKF_RSAExportSessionKey(c, SGD_SMS4_CBC, &blob, wrapped.data(), &length, &h));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(kUntouched, h);
    EXPECT_EQ(before, Objects());

    // Two exports to the same peer; the keys are compared at the end to show that each export
    // draws a new one.
    Bytes keys[2];
    for (Bytes& key : keys) {
        length = 256;
        ASSERT_EQ(SAR_OK,
                  SKF_RSAExportSessionKey(c, SGD_SMS4_CBC, &blob, wrapped.data(), &length, &h));
        EXPECT_EQ(256u, length);
        // Room for the whole modulus, since the unwrapped size is known only afterwards; PKCS#1
        // v1.5 could yield up to 256 - 11 = 245 bytes. The 16 key bytes are cut out once n is
        // checked.
        key.resize(256);
        const int n = RSA_private_decrypt(256, wrapped.data(), key.data(), peer.get(),
                                          RSA_PKCS1_PADDING);
        ASSERT_EQ(16, n);
        key.resize(16);
        ExpectKeyIs(h, true, key);
        // The key lives as long as its handle: one more object here, and the old count again after
        // the close.
        EXPECT_EQ(before + 1, Objects());
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(before, Objects());
}

TEST_F(SessionKeyTransferTest, RsaExportRefusals) {
    Rsa peer = NewRsaKey(1024);
    RSAPUBLICKEYBLOB blob = key_pair_test::RsaBlobOf(peer.get());
    RSAPUBLICKEYBLOB tooLong = blob;
    // 2056 bits are 257 bytes, one more than a 2048-bit modulus has.
    tooLong.BitLen = 2056;
    RSAPUBLICKEYBLOB empty = blob;
    // Seven bits hold no whole byte: 7 / 8 is 0.
    empty.BitLen = 7;
    // e = 1 would send the padded session key in the clear.
    RSAPUBLICKEYBLOB identity = blob;
    const BYTE one[4] = {0, 0, 0, 1};
    std::memcpy(identity.PublicExponent, one, 4);
    HCONTAINER c = Create("Exporter");
    const std::size_t before = Objects();
    struct Case {
        ULONG alg;
        RSAPUBLICKEYBLOB* key;
        // A query passes a null output buffer. Bad parameters must be refused there too, not
        // answered with a length.
        bool query;
        ULONG rv;
    } cases[] = {
        {SGD_SMS4_CFB, &blob, true, SAR_INVALIDPARAMERR},
        {SGD_SMS4_CFB, &blob, false, SAR_INVALIDPARAMERR},
        {SGD_SMS4_ECB, &tooLong, true, SAR_INVALIDPARAMERR},
        {SGD_SMS4_ECB, &tooLong, false, SAR_INVALIDPARAMERR},
        {SGD_SMS4_ECB, &empty, false, SAR_INVALIDPARAMERR},
        {SGD_SMS4_ECB, &identity, false, SAR_INVALIDPARAMERR},
        {SGD_SMS4_ECB, nullptr, false, SAR_INVALIDPARAMERR},
    };
    // Twice the 128 bytes that a 1024-bit key needs, so no refusal can be due to a small buffer.
    Bytes out(256);
    for (const Case& k : cases) {
        HANDLE h = kUntouched;
        ULONG length = 256;
        EXPECT_EQ(k.rv, SKF_RSAExportSessionKey(c, k.alg, k.key, k.query ? nullptr : out.data(),
                                                &length, &h));
        EXPECT_EQ(kUntouched, h);
    }
    HANDLE h = kUntouched;
    ULONG length = 256;
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_RSAExportSessionKey(nullptr, SGD_SMS4_ECB, &blob, out.data(), &length, &h));
    // An application handle where a container is expected is refused like a null one.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_RSAExportSessionKey(app_, SGD_SMS4_ECB, &blob, out.data(), &length, &h));
    EXPECT_EQ(before, Objects());
}

// When the token refuses to destroy the key of a failed export, the call still
// fails as it did, frees its handle (LeakSanitizer catches a lost one) and
// leaves no session key on the token.
TEST_F(SessionKeyTransferTest, FailedCleanupOfAnExportLosesNoHandle) {
    Rsa rsaPeer = NewRsaKey(1024);
    RSAPUBLICKEYBLOB rsaBlob = key_pair_test::RsaBlobOf(rsaPeer.get());
    HCONTAINER c = Create("Exporter");

    HANDLE h = kUntouched;
    Bytes wrapped(128);
    // One byte below the 128 of a 1024-bit modulus: the export fails and has to clean up its key.
    ULONG length = 127;
    // Set right before the export, so that the failure hits the export's own C_DestroyObject and
    // not an earlier one.
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
              SKF_RSAExportSessionKey(c, SGD_SMS4_ECB, &rsaBlob, wrapped.data(), &length, &h));
    EXPECT_EQ(128u, length);
    EXPECT_EQ(kUntouched, h);
    // The container's own objects are in both counts; a session key left over would make the
    // second one larger.
    EXPECT_EQ(SoftTokenTokenObjectCount(slot_), SoftTokenObjectCount(slot_));
}

// ---- SM2 export ----------------------------------------------------------------------

TEST_F(SessionKeyTransferTest, EccExportUnwrapsWithOpenSsl) {
    Pkey peer = key_pair_test::NewSm2KeyPair();
    ECCPUBLICKEYBLOB blob = key_pair_test::EccBlobOf(peer.get());
    HCONTAINER c = Create("NoKeys");
    const std::size_t before = Objects();

    // The struct already holds the first byte of Cipher, so 15 more make room for a 16-byte key.
    Bytes cipher(sizeof(ECCCIPHERBLOB) + 15);
    auto* out = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
    HANDLE h = kUntouched;
    // CipherLen is the room on the way in and the needed or written length on the way out.
    out->CipherLen = 15;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &blob, out, &h));
    EXPECT_EQ(16u, out->CipherLen);
    EXPECT_EQ(kUntouched, h);
    EXPECT_EQ(before, Objects());

    // CipherLen still holds the 16 that the refused call wrote, which now states enough room.
    ASSERT_EQ(SAR_OK, SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &blob, out, &h));
    EXPECT_EQ(16u, out->CipherLen);
    // The coordinates are 256-bit numbers at the end of 64-byte fields, so the first 32 bytes are
    // zero.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(0, out->XCoordinate[i]);
        ASSERT_EQ(0, out->YCoordinate[i]);
    }
    const Bytes key = OpenSslSm2Decrypt(peer.get(), Sm2CipherDer(*out));
    ExpectKeyIs(h, false, key);
    EXPECT_EQ(before + 1, Objects());
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    EXPECT_EQ(before, Objects());
}

TEST_F(SessionKeyTransferTest, EccExportRefusals) {
    Pkey peer = key_pair_test::NewSm2KeyPair();
    ECCPUBLICKEYBLOB blob = key_pair_test::EccBlobOf(peer.get());
    ECCPUBLICKEYBLOB wide = blob;
    // SM2 works on a 256-bit curve. The wrong size is answered with SAR_INDATAERR, unlike the
    // other refusals here.
    wide.BitLen = 512;
    HCONTAINER c = Create("Exporter");
    const std::size_t before = Objects();
    Bytes cipher(sizeof(ECCCIPHERBLOB) + 16);
    auto* out = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
    HANDLE h = kUntouched;
    out->CipherLen = 16;
    EXPECT_EQ(SAR_INDATAERR, SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &wide, out, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCExportSessionKey(c, 0x404, &blob, out, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, nullptr, out, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &blob, nullptr, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &blob, out, nullptr));
    // h is not reset between the calls, so this one check covers all those that were given it.
    EXPECT_EQ(kUntouched, h);
    EXPECT_EQ(before, Objects());
}

// ---- import --------------------------------------------------------------------------

class SessionKeyImportTest : public SessionKeyTransferTest {
protected:
    void SetUp() override {
        // The override replaces the inherited set-up, so that must run first, before the fixture's
        // members are used.
        SessionKeyTransferTest::SetUp();
        Login();
        // Encryption pairs made by other software, then the containers opened.
        objects_->Sm2KeyPair("EccBoxSM2Key1", true);
        // A label is the container's name and a key suffix; Key1 marks the encryption pair, whose
        // private half unwraps session keys.
        objects_->RsaKeyPair("RsaBoxRSAKey1", 1024, true);
        // No data object was made for either name: the containers open because of their key
        // labels.
        ecc_ = Open("EccBox");
        rsa_ = Open("RsaBox");
        // FALSE asks for the encryption public key, the one to wrap with. A fatal failure here
        // keeps the test body from running.
        ULONG length = sizeof(eccBlob_);
        ASSERT_EQ(SAR_OK,
                  SKF_ExportPublicKey(ecc_, FALSE, reinterpret_cast<BYTE*>(&eccBlob_), &length));
        length = sizeof(rsaBlob_);
        ASSERT_EQ(SAR_OK,
                  SKF_ExportPublicKey(rsa_, FALSE, reinterpret_cast<BYTE*>(&rsaBlob_), &length));
    }
    // A 1024-bit key gives 128 bytes whatever the input size; the padding leaves room for at most
    // 117 bytes of key.
    Bytes RsaWrap(const Bytes& key) {
        Bytes out(128);
        EXPECT_EQ(128, RSA_public_encrypt(static_cast<int>(key.size()), key.data(), out.data(),
                                          key_pair_test::RsaKeyOfBlob(rsaBlob_).get(),
                                          RSA_PKCS1_PADDING));
        return out;
    }
    Bytes EccWrap(const Bytes& key) {
        // The temporary key lives until the whole expression ends, so the pointer from get() stays
        // valid during the encryption.
        return key_pair_test::Sm2EncryptToBlob(key_pair_test::Sm2KeyOfBlob(eccBlob_).get(), key);
    }

    HCONTAINER ecc_ = nullptr;
    HCONTAINER rsa_ = nullptr;
    // Public halves of the two encryption pairs, filled by SetUp and read by the wrapping helpers.
    ECCPUBLICKEYBLOB eccBlob_;
    RSAPUBLICKEYBLOB rsaBlob_;
};

TEST_F(SessionKeyImportTest, WrappedKeysImportAndEncryptAsOpenSsl) {
    const Bytes key = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                       0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    Bytes longer = key;  // 24 bytes unwrapped: the key is the first 16
    longer.insert(longer.end(), 8, 0xEE);
    const std::size_t before = Objects();

    // SM2: any C2 length an encryption makes, 48 bytes included.
    Bytes longest = key;
    // 16 + 32 = 48 bytes of plain text, and SM2 cipher text C2 is as long as its plain text.
    longest.insert(longest.end(), 32, 0xDD);
    const struct {
        HCONTAINER container;
        Bytes wrapped;
        bool cbc;
    } cases[] = {
        {ecc_, EccWrap(key), true},
        {ecc_, EccWrap(longest), true},
        {rsa_, RsaWrap(key), false},
        {rsa_, RsaWrap(longer), false},
    };
    for (const auto& c : cases) {
        HANDLE h = nullptr;
        ASSERT_EQ(SAR_OK, SKF_ImportSessionKey(c.container, c.cbc ? SGD_SMS4_CBC : SGD_SMS4_ECB,
                                               const_cast<BYTE*>(c.wrapped.data()),
                                               static_cast<ULONG>(c.wrapped.size()), &h));
        // The same 16 bytes are expected in each case, so bytes unwrapped beyond them must have no
        // effect.
        ExpectKeyIs(h, c.cbc, key);
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    }
    EXPECT_EQ(before, Objects());
}

// An RSA cipher text longer than the modulus is refused before a byte past
// the modulus' length is read, and before the token is asked.
TEST_F(SessionKeyImportTest, RsaLengthsOverTheModulusAreRefusedBeforeReading) {
    // Exactly the cipher text's 128 bytes, so that reading on goes past them.
    Bytes wrapped = RsaWrap(Bytes(16, 0x77));
    const std::size_t before = Objects();
    // One byte over the modulus, twice its length, and the largest 32-bit value, which would be -1
    // as a signed int.
    for (ULONG length : {129u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        // Emptied in each round, so that the count below sees this import alone.
        SoftTokenClearJournal();
        HANDLE h = kUntouched;
        // The caller gets a PKCS#11 code here, although C_DecryptInit was not reached.
        EXPECT_EQ(static_cast<ULONG>(CKR_ENCRYPTED_DATA_LEN_RANGE),
                  SKF_ImportSessionKey(rsa_, SGD_SMS4_ECB, wrapped.data(), length, &h));
        EXPECT_EQ(kUntouched, h);
        EXPECT_EQ(0u, CountJournal("C_DecryptInit"));
    }
    EXPECT_EQ(before, Objects());
}

TEST_F(SessionKeyImportTest, RefusalsLeaveNoKey) {
    const Bytes key(16, 0x77);
    Bytes eccWrapped = EccWrap(key);
    // The SM2 blob is 164 + CipherLen bytes; a shorter ulWrapedLen is refused
    // before anything past it is read.
    const ULONG eccLength = static_cast<ULONG>(164 + key.size());
    Bytes rsaWrapped = RsaWrap(key);
    // This container gets a signing pair only and the next one no pair. Neither has a private key
    // to unwrap with, hence SAR_FAIL for both.
    HCONTAINER signOnly = Create("SignOnly");
    ECCPUBLICKEYBLOB ignored;
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(signOnly, SGD_SM2_1, &ignored));
    HCONTAINER empty = Create("Empty");
    // Taken after the containers and the signing pair are made, so that only the imports can
    // change it.
    const std::size_t before = Objects();

    // For the 16-byte key the whole SM2 blob is 180 bytes. The short lengths are 179, one byte
    // missing; 163, less than the fixed part; and 0.
    struct Case {
        HCONTAINER container;
        ULONG alg;
        BYTE* data;
        ULONG length;
        ULONG rv;
    } cases[] = {
        {rsa_, SGD_SMS4_CFB, rsaWrapped.data(), 128, SAR_INVALIDPARAMERR},
        {ecc_, 0x001, eccWrapped.data(), eccLength, SAR_INVALIDPARAMERR},
        {ecc_, SGD_SMS4_ECB, eccWrapped.data(), eccLength - 1, SAR_INVALIDPARAMERR},
        {ecc_, SGD_SMS4_ECB, eccWrapped.data(), 163, SAR_INVALIDPARAMERR},
        {ecc_, SGD_SMS4_ECB, eccWrapped.data(), 0, SAR_INVALIDPARAMERR},
        {signOnly, SGD_SMS4_ECB, eccWrapped.data(), eccLength, SAR_FAIL},
        {empty, SGD_SMS4_ECB, eccWrapped.data(), eccLength, SAR_FAIL},
        {ecc_, SGD_SMS4_ECB, nullptr, eccLength, SAR_INVALIDPARAMERR},
        {nullptr, SGD_SMS4_ECB, eccWrapped.data(), eccLength, SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        HANDLE h = kUntouched;
        EXPECT_EQ(c.rv, SKF_ImportSessionKey(c.container, c.alg, c.data, c.length, &h))
            << c.length;
        EXPECT_EQ(kUntouched, h);
    }
    // Kept out of the table, whose loop passes &h each time.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ImportSessionKey(rsa_, SGD_SMS4_ECB, rsaWrapped.data(), 128, nullptr));
    EXPECT_EQ(before, Objects());

    // The private key needs a logged-in user.
    Logout();
    // The same arguments would import with a login, so the logout is the only reason left for the
    // refusal.
    HANDLE h = kUntouched;
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              SKF_ImportSessionKey(rsa_, SGD_SMS4_ECB, rsaWrapped.data(), 128, &h));
    EXPECT_EQ(kUntouched, h);
    // The count does not depend on the login: private keys are still in it after the logout.
    EXPECT_EQ(before, Objects());
}

}  // namespace
