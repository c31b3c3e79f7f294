// The exported key-pair functions: the two-call pattern of the outputs the
// token fills, the public-key export rules, key generation, and the failure
// table.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/keys/key_pair_test_openssl.h"
#include "tests/keys/visible_state.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;
using namespace key_pair_test;

// Drives the exported key-pair calls against a soft token and checks the results with OpenSSL,
// with the labelled objects on the token and with the token's call journal. The tests log in
// first, since generating a key is refused without a user, and then build containers whose public
// keys are exported as blobs and turned into OpenSSL keys. What OpenSSL encrypts for such a key
// must decrypt through the container, and what the container signs must verify in OpenSSL. The
// parameterized fixture sends output-filling calls through one helper that asks for the size
// first. The failure tests compare return codes, then check that keys, certificates and lengths
// are as they were.
class KeyPairApiTest : public ContainerApiTest {
protected:
    // A container with an SM2 signing pair (generated) and an SM2 encryption
    // pair (made by other software).
    HCONTAINER Sm2Container(const std::string& name) {
        // Labels ending in 1 belong to the encryption pair and labels ending in 2 to the signing
        // pair. The object is put on the token before the container is opened, so Open meets a
        // container that already has its encryption pair; the generation below then adds the
        // signing pair.
        objects_->Sm2KeyPair(name + "SM2Key1", true);
        HCONTAINER c = Open(name);
        ECCPUBLICKEYBLOB blob;
        EXPECT_EQ(SAR_OK, SKF_GenECCKeyPair(c, 0, &blob));
        return c;
    }
    HCONTAINER RsaContainer(const std::string& name) {
        // 1024 bits give a modulus of 128 bytes, the size the RSA tests use for their cipher texts
        // and signatures. A different key size here would break those fixed lengths.
        objects_->RsaKeyPair(name + "RSAKey1", 1024, true);
        HCONTAINER c = Open(name);
        RSAPUBLICKEYBLOB blob;
        EXPECT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 1024, &blob));
        return c;
    }
    Rsa RsaKeyOf(HCONTAINER c, BOOL signFlag) {
        RSAPUBLICKEYBLOB blob;
        // The length goes in as the buffer's full size; a smaller value would be answered with
        // SAR_BUFFER_TOO_SMALL.
        ULONG length = sizeof(blob);
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(c, signFlag, reinterpret_cast<BYTE*>(&blob), &length));
        return RsaKeyOfBlob(blob);
    }
    Pkey Sm2KeyOf(HCONTAINER c, BOOL signFlag) {
        ECCPUBLICKEYBLOB blob;
        ULONG length = sizeof(blob);
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(c, signFlag, reinterpret_cast<BYTE*>(&blob), &length));
        return Sm2KeyOfBlob(blob);
    }
};

// One output the token fills: asked first with a null buffer (or a length one
// short), then with the size that came back.
struct TwoCallCase {
    const char* what;
    // True probes with a buffer one byte short before the real call; false goes straight from the
    // size query to the real call.
    bool tooSmallFirst;
};

class KeyPairTwoCallTest : public KeyPairApiTest,
                           public ::testing::WithParamInterface<TwoCallCase> {
protected:
    // Runs call(buffer, &length) the two ways and returns the final output.
    Bytes TwoCalls(const std::function<ULONG(BYTE*, ULONG*)>& call) {
        // Starting from 0 shows that a size query with a null buffer does not depend on the length
        // passed in.
        ULONG length = 0;
        Bytes first;
        if (GetParam().tooSmallFirst) {
            ULONG need = 0;
            EXPECT_EQ(SAR_OK, call(nullptr, &need));
            // One byte less than the reported size is the tightest failing case: a 128-byte
            // signature is tried with 127.
            length = need - 1;
            // The buffer really has all the bytes asked for, though the call is told of one fewer.
            // A write up to or just past the stated length therefore lands in the 0xEE filling and
            // shows in the comparison, without damaging other memory.
            first.assign(need, 0xEE);
            EXPECT_EQ(SAR_BUFFER_TOO_SMALL, call(first.data(), &length));
            EXPECT_EQ(Bytes(need, 0xEE), first);  // nothing written
            // The refused call may leave the length alone or raise it, but not lower it. Whatever
            // it leaves sizes the final buffer below, so that value has to be enough for the call
            // to succeed.
            EXPECT_GE(length, need - 1);
        } else {
            EXPECT_EQ(SAR_OK, call(nullptr, &length));
        }
        EXPECT_NE(0u, length);
        Bytes out(length, 0);
        EXPECT_EQ(SAR_OK, call(out.data(), &length));
        // A size query may report more than the output finally needs, so the result is cut to the
        // length the last call gave. Without this a 7-byte plain text could compare unequal
        // because of trailing zeros.
        out.resize(length);
        return out;
    }
};

TEST_P(KeyPairTwoCallTest, RsaSignData) {
    Login();
    HCONTAINER c = RsaContainer("R");
    Bytes data(20, 0x11);
    const Bytes signature =
        TwoCalls([&](BYTE* out, ULONG* len) { return SKF_RSASignData(c, data.data(), 20, out, len); });
    ASSERT_EQ(128u, signature.size());
    Bytes opened(128);
    // RSA_public_decrypt strips the PKCS#1 padding and returns what was signed. Getting exactly
    // the 20 input bytes shows that the data is padded as handed in, with no hash and no
    // DigestInfo added.
    EXPECT_EQ(20, RSA_public_decrypt(128, signature.data(), opened.data(), RsaKeyOf(c, 1).get(),
                                     RSA_PKCS1_PADDING));
    opened.resize(20);
    EXPECT_EQ(data, opened);
}

TEST_P(KeyPairTwoCallTest, RsaDecryptAndPriDecrypt) {
    Login();
    HCONTAINER c = RsaContainer("R");
    const Bytes plain{'s', 'e', 's', 's', 'i', 'o', 'n'};
    // The value 2 matters because the functions read it differently: SKF_RSAPriDecrypt takes it as
    // the signing pair, while SKF_ExportPublicKey would return the encryption key. That is why the
    // flag is reduced to TRUE or FALSE before the public key is fetched.
    for (int signFlag : {0, 1, 2}) {
        SCOPED_TRACE(signFlag);
        // bSignFlag 0 picks the encryption pair, any other value the signing pair.
        Rsa key = RsaKeyOf(c, signFlag == 0 ? FALSE : TRUE);
        Bytes cipher(128);
        ASSERT_EQ(128, RSA_public_encrypt(static_cast<int>(plain.size()), plain.data(),
                                          cipher.data(), key.get(), RSA_PKCS1_PADDING));
        EXPECT_EQ(plain, TwoCalls([&](BYTE* out, ULONG* len) {
                      return SKF_RSAPriDecrypt(c, cipher.data(), 128, out, len, signFlag);
                  }));
        // SKF_RSADecrypt has no flag and works with the encryption pair, so it is compared just in
        // the round whose cipher text was made for that pair.
        if (signFlag == 0) {
            EXPECT_EQ(plain, TwoCalls([&](BYTE* out, ULONG* len) {
                          return SKF_RSADecrypt(c, cipher.data(), 128, out, len);
                      }));
        }
    }
}

TEST_P(KeyPairTwoCallTest, EccDecrypt) {
    Login();
    HCONTAINER c = Sm2Container("E");
    const Bytes plain(32, 0x42);  // the most a caller's cipher blob may hold
    Bytes cipher = Sm2EncryptToBlob(Sm2KeyOf(c, FALSE).get(), plain);
    EXPECT_EQ(plain, TwoCalls([&](BYTE* out, ULONG* len) {
                  return SKF_ECCDecrypt(c, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()), out,
                                        len);
              }));
    // The signing pair is not the one that decrypts.
    Bytes wrong = Sm2EncryptToBlob(Sm2KeyOf(c, TRUE).get(), plain);
    // 64 bytes are twice the plain text, so a short buffer cannot be the reason for the failure
    // expected next. Which error code comes back is left open.
    Bytes out(64);
    ULONG length = 64;
    EXPECT_NE(SAR_OK, SKF_ECCDecrypt(c, reinterpret_cast<ECCCIPHERBLOB*>(wrong.data()), out.data(),
                                     &length));
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyPairTwoCallTest,
                         ::testing::Values(TwoCallCase{"NullFirst", false},
                                           TwoCallCase{"TooSmallFirst", true}),
                         [](const ::testing::TestParamInfo<TwoCallCase>& p) {
                             // The text becomes part of the test's name, so it must be unique and
                             // hold just letters, digits and underscores, as GoogleTest requires.
                             return std::string(p.param.what);
                         });

TEST_F(KeyPairApiTest, ExportPublicKeyLengths) {
    Login();
    HCONTAINER sm2 = Sm2Container("S");
    HCONTAINER rsa = RsaContainer("R");
    // The sizes are those of the fixed structures: 4 + 64 + 64 = 132 for SM2 and 4 + 4 + 256 + 4 =
    // 268 for RSA. The RSA key here has 1024 bits, yet the blob keeps its room for 2048.
    for (auto [c, size] : {std::pair<HCONTAINER, ULONG>{sm2, 132}, {rsa, 268}}) {
        ULONG length = 5;
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(c, TRUE, nullptr, &length));
        EXPECT_EQ(size, length);
        // Eight bytes beyond the blob keep the 0xEE filling, so that a write past its end can be
        // seen.
        Bytes blob(size + 8, 0xEE);
        length = size - 1;
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ExportPublicKey(c, TRUE, blob.data(), &length));
        // Stricter than the two-call helper: an export that is refused must leave the length
        // exactly as passed, 131 for SM2 and 267 for RSA.
        EXPECT_EQ(size - 1, length);
        EXPECT_EQ(Bytes(size + 8, 0xEE), blob);
        // A buffer that is too large is accepted and the length comes down to the true size, 140
        // to 132 for SM2. The byte just after the blob must stay untouched.
        length = size + 8;
        EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(c, TRUE, blob.data(), &length));
        EXPECT_EQ(size, length);
        EXPECT_EQ(0xEE, blob[size]);
    }
}

TEST_F(KeyPairApiTest, ExportPublicKeyChoosesThePair) {
    Login();
    HCONTAINER c = Sm2Container("S");
    ECCPUBLICKEYBLOB sign, encrypt, two;
    ULONG length = sizeof(sign);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, 1, reinterpret_cast<BYTE*>(&sign), &length));
    // The length is not set again between these exports; a successful one leaves it at the blob's
    // size, which is what the next one needs.
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, 0, reinterpret_cast<BYTE*>(&encrypt), &length));
    // Only exactly 1 selects the signing pair.
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, 2, reinterpret_cast<BYTE*>(&two), &length));
    EXPECT_NE(0, std::memcmp(&sign, &encrypt, sizeof(sign)));
    EXPECT_EQ(0, std::memcmp(&two, &encrypt, sizeof(two)));

    HCONTAINER onlySign = Create("OnlySign");
    EXPECT_EQ(SAR_FAIL, SKF_ExportPublicKey(onlySign, 1, nullptr, &length));  // no type
    // The container now has a type but no encryption pair, so the next refusal has another cause
    // than the one above, although the code is the same.
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(onlySign, 0, &sign));
    // Set to 0 so that the check after the refused query can tell that no size was written.
    length = 0;
    EXPECT_EQ(SAR_FAIL, SKF_ExportPublicKey(onlySign, 0, nullptr, &length));
    EXPECT_EQ(0u, length);
}

TEST_F(KeyPairApiTest, GeneratingTwiceLeavesOnePair) {
    Login();
    HCONTAINER c = Create("Twice");
    ECCPUBLICKEYBLOB first, second;
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, 0, &first));
    // An arbitrary algorithm number is accepted and still gives a 256-bit key, so the second
    // generation differs from the first in nothing but its key.
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, 12345, &second));
    EXPECT_EQ(256u, second.BitLen);
    EXPECT_NE(0, std::memcmp(&first, &second, sizeof(first)));
    // One public and one private object under the signing label show that the first pair was
    // removed rather than left beside the second.
    EXPECT_EQ(1u, objects_->Find(CKO_PUBLIC_KEY, "TwiceSM2Key2").size());
    EXPECT_EQ(1u, objects_->Find(CKO_PRIVATE_KEY, "TwiceSM2Key2").size());
    ECCPUBLICKEYBLOB exported;
    ULONG length = sizeof(exported);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, 1, reinterpret_cast<BYTE*>(&exported), &length));
    // The export through the handle that was open all along must give the second key; a remembered
    // copy of the first would fail here.
    EXPECT_EQ(0, std::memcmp(&second, &exported, sizeof(exported)));
}

// The failures of the key-pair functions, each through the exported function.
TEST_F(KeyPairApiTest, FailureTable) {
    Login();
    HCONTAINER untyped = Create("Untyped");
    HCONTAINER sm2 = Sm2Container("Sm2");
    HCONTAINER rsa = RsaContainer("Rsa");
    HCONTAINER deleted = Create("Deleted");
    // The handle stays in use after its container is gone, to show that a stale handle gets an
    // error code of its own.
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, const_cast<char*>("Deleted")));

    Bytes digest(32, 7);
    Bytes buffer(512);
    ECCSIGNATUREBLOB signature;
    ECCPUBLICKEYBLOB eccBlob;
    RSAPUBLICKEYBLOB rsaBlob;
    Bytes cipher(sizeof(ECCCIPHERBLOB) + 33, 0);
    auto* cipherBlob = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
    cipherBlob->CipherLen = 16;

    auto eccSign = [&](HCONTAINER c) {
        return SKF_ECCSignData(c, digest.data(), 32, &signature);
    };
    auto rsaSign = [&](HCONTAINER c, ULONG n) {
        // The call overwrites the length, so it is set afresh on every use of the lambda.
        ULONG length = static_cast<ULONG>(buffer.size());
        return SKF_RSASignData(c, digest.data(), n, buffer.data(), &length);
    };
    auto rsaDecrypt = [&](HCONTAINER c) {
        ULONG length = static_cast<ULONG>(buffer.size());
        // One buffer serves as cipher text and output. That is enough because this lambda is
        // called just where a failure is expected.
        return SKF_RSADecrypt(c, buffer.data(), 128, buffer.data(), &length);
    };
    auto eccDecrypt = [&](HCONTAINER c) {
        ULONG length = static_cast<ULONG>(buffer.size());
        return SKF_ECCDecrypt(c, cipherBlob, buffer.data(), &length);
    };

    struct Row {
        const char* what;
        std::function<ULONG()> call;
        ULONG expected;
    };
    // The calls are stored and run in the loop below, while the user is still logged in. A wrong
    // container type gives different codes by direction: RSA signing on SM2 returns 0x63, ECC
    // signing on RSA 0x70. The short lengths are one below the need, 127 for a 128-byte signature
    // and 131 for the 132-byte blob; 118 is one over 128 - 11 = 117.
    const std::vector<Row> rows = {
        {"sign, no such container", [&] { return eccSign(deleted); }, 0x80005000},
        {"ECC sign, no type", [&] { return eccSign(untyped); }, 0x80005002},
        {"RSA sign, no type", [&] { return rsaSign(untyped, 20); }, 0x80005002},
        {"RSA decrypt, no type", [&] { return rsaDecrypt(untyped); }, 0x80005002},
        {"ECC decrypt, no type", [&] { return eccDecrypt(untyped); }, 0x80005002},
        {"ECC key on RSA container", [&] { return SKF_GenECCKeyPair(rsa, 0, &eccBlob); }, 0x63},
        {"RSA key on SM2 container", [&] { return SKF_GenRSAKeyPair(sm2, 1024, &rsaBlob); }, 0x63},
        {"RSA sign on SM2 container", [&] { return rsaSign(sm2, 20); }, 0x63},
        {"ECC sign on RSA container", [&] { return eccSign(rsa); }, 0x70},
        {"export, no type",
         [&] {
             ULONG length = 0;
             return SKF_ExportPublicKey(untyped, 1, nullptr, &length);
         },
         SAR_FAIL},
        {"RSA sign, data over k - 11", [&] { return rsaSign(rsa, 118); }, SAR_INDATALENERR},
        {"RSA sign, caller's buffer too small",
         [&] {
             ULONG length = 127;
             return SKF_RSASignData(rsa, digest.data(), 20, buffer.data(), &length);
         },
         SAR_BUFFER_TOO_SMALL},
        {"export, length too small",
         [&] {
             ULONG length = 131;
             return SKF_ExportPublicKey(sm2, 1, buffer.data(), &length);
         },
         SAR_BUFFER_TOO_SMALL},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, row.call()) << row.what;
    }

    // No user: private keys that were found before the logout are forgotten.
    Logout();
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, eccSign(sm2));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, rsaSign(rsa, 20));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, rsaDecrypt(rsa));
    // Set again so that this call starts from the same length as the table's rows, whatever those
    // calls did to the blob.
    cipherBlob->CipherLen = 16;
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, eccDecrypt(sm2));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_GenECCKeyPair(sm2, 0, &eccBlob));
    // The refused generation destroyed nothing.
    EXPECT_EQ(1u, objects_->Find(CKO_PUBLIC_KEY, "Sm2SM2Key2").size());

    // The device gone from the slot list.
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
    // The user is still logged out at this point, yet the calls below report the missing slot, so
    // that failure takes precedence over the missing login. It is returned as the PKCS#11 code,
    // not as an SAR_ one.
    Enumerate();
    EXPECT_EQ(CKR_SLOT_ID_INVALID, eccSign(sm2));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, rsaDecrypt(rsa));
}

TEST_F(KeyPairApiTest, NullArgumentsChangeNothing) {
    Login();
    HCONTAINER c = Sm2Container("N");
    Bytes data(32, 1);
    Bytes out(256);
    ULONG length = 256;
    ECCSIGNATUREBLOB signature;
    ECCPUBLICKEYBLOB ecc;
    RSAPUBLICKEYBLOB rsa;
    Bytes cipher(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
    const ULONG bad = SAR_INVALIDPARAMERR;
    // Cleared after the container is built, so that the empty journal at the end proves the
    // refusals were decided without asking the token.
    SoftTokenClearJournal();
    EXPECT_EQ(bad, SKF_GenECCKeyPair(nullptr, 0, &ecc));
    EXPECT_EQ(bad, SKF_GenECCKeyPair(c, 0, nullptr));
    EXPECT_EQ(bad, SKF_GenRSAKeyPair(nullptr, 1024, &rsa));
    // The container is an SM2 one, for which the failure table expects 0x63 from this function.
    // Getting the parameter error instead shows that null arguments are checked before the
    // container's type; the RSA calls below rely on the same order.
    EXPECT_EQ(bad, SKF_GenRSAKeyPair(c, 1024, nullptr));
    EXPECT_EQ(bad, SKF_ExportPublicKey(nullptr, 1, out.data(), &length));
    EXPECT_EQ(bad, SKF_ExportPublicKey(c, 1, out.data(), nullptr));
    EXPECT_EQ(bad, SKF_ECCSignData(nullptr, data.data(), 32, &signature));
    EXPECT_EQ(bad, SKF_ECCSignData(c, nullptr, 32, &signature));
    EXPECT_EQ(bad, SKF_ECCSignData(c, data.data(), 32, nullptr));
    EXPECT_EQ(bad, SKF_RSASignData(nullptr, data.data(), 20, out.data(), &length));
    EXPECT_EQ(bad, SKF_RSASignData(c, nullptr, 20, out.data(), &length));
    EXPECT_EQ(bad, SKF_RSASignData(c, data.data(), 20, out.data(), nullptr));
    EXPECT_EQ(bad, SKF_ECCDecrypt(nullptr, blob, out.data(), &length));
    EXPECT_EQ(bad, SKF_ECCDecrypt(c, nullptr, out.data(), &length));
    EXPECT_EQ(bad, SKF_ECCDecrypt(c, blob, out.data(), nullptr));
    EXPECT_EQ(bad, SKF_RSADecrypt(nullptr, data.data(), 32, out.data(), &length));
    EXPECT_EQ(bad, SKF_RSADecrypt(c, nullptr, 32, out.data(), &length));
    EXPECT_EQ(bad, SKF_RSADecrypt(c, data.data(), 32, out.data(), nullptr));
    EXPECT_EQ(bad, SKF_RSAPriDecrypt(nullptr, data.data(), 32, out.data(), &length, 1));
    EXPECT_EQ(bad, SKF_RSAPriDecrypt(c, data.data(), 32, out.data(), nullptr, 1));
    // A handle of the wrong kind.
    EXPECT_EQ(bad, SKF_ECCSignData(app_, data.data(), 32, &signature));
    EXPECT_EQ(bad, SKF_GenECCKeyPair(device_, 0, &ecc));
    EXPECT_TRUE(SoftTokenJournal().empty());
    EXPECT_EQ(256u, length);
}

}  // namespace

namespace {

using container_test::VisibleStateOf;

// A generation that is refused, by the library, by the token for a real
// value, or by an armed failure of the generation or of the destruction of
// the old pair, leaves the signing pair and its certificate in place, and
// what was encrypted for it still decrypts.
TEST_F(KeyPairApiTest, RefusedGenerationKeepsTheSigningPair) {
    Login();
    HCONTAINER rsa = RsaContainer("R");
    HCONTAINER sm2 = Sm2Container("S");
    Bytes cert = {0x30, 0x03, 0x02, 0x01, 0x07};
    for (HCONTAINER c : {rsa, sm2}) {
        // Both containers get a signing certificate because a successful generation removes it
        // along with the old pair. Without one, a refused generation that dropped it would go
        // unnoticed.
        ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, TRUE, cert.data(), 5));
    }
    RSAPUBLICKEYBLOB rsaBlob;
    ECCPUBLICKEYBLOB eccBlob;
    struct Row {
        const char* what;
        HCONTAINER c;
        const char* failEntry;  // null: nothing armed
        CK_RV armed;
        std::function<ULONG()> call;
        ULONG expected;
        bool tokenAsked;  // C_GenerateKeyPair was called
    };
    // 100 bits pass the library and are refused by the token, while 2056, just 8 bits over the
    // largest size, is stopped before the token is asked. In the C_DestroyObject rows a new pair
    // has been requested although the call fails, so it must not remain beside the old one.
    const Row rows[] = {
        {"RSA 100 bits", rsa, nullptr, 0, [&] { return SKF_GenRSAKeyPair(rsa, 100, &rsaBlob); },
         CKR_KEY_SIZE_RANGE, true},
        {"RSA 2056 bits", rsa, nullptr, 0, [&] { return SKF_GenRSAKeyPair(rsa, 2056, &rsaBlob); },
         SAR_INVALIDPARAMERR, false},
        {"RSA 4096 bits", rsa, nullptr, 0, [&] { return SKF_GenRSAKeyPair(rsa, 4096, &rsaBlob); },
         SAR_INVALIDPARAMERR, false},
        {"RSA generation fails", rsa, "C_GenerateKeyPair", CKR_DEVICE_ERROR,
         [&] { return SKF_GenRSAKeyPair(rsa, 1024, &rsaBlob); }, CKR_DEVICE_ERROR, true},
        {"RSA old key not destroyed", rsa, "C_DestroyObject", CKR_DEVICE_ERROR,
         [&] { return SKF_GenRSAKeyPair(rsa, 1024, &rsaBlob); }, CKR_DEVICE_ERROR, true},
        {"SM2 generation fails", sm2, "C_GenerateKeyPair", CKR_DEVICE_ERROR,
         [&] { return SKF_GenECCKeyPair(sm2, 0, &eccBlob); }, CKR_DEVICE_ERROR, true},
        {"SM2 old key not destroyed", sm2, "C_DestroyObject", CKR_DEVICE_ERROR,
         [&] { return SKF_GenECCKeyPair(sm2, 0, &eccBlob); }, CKR_DEVICE_ERROR, true},
    };
    const Bytes plain(16, 0x5C);
    for (const Row& row : rows) {
        const container_test::VisibleState before = VisibleStateOf(row.c, slot_);
        // Something encrypted for the signing key before the call.
        Bytes cipher;
        // An RSA signing pair can also decrypt, through SKF_RSAPriDecrypt with flag 1, so a cipher
        // text made beforehand tests whether the private key survived. SKF_ECCDecrypt does not use
        // the signing pair, so the SM2 rows test a signature instead.
        if (row.c == rsa) {
            cipher.resize(128);
            ASSERT_EQ(128, RSA_public_encrypt(16, plain.data(), cipher.data(),
                                              RsaKeyOf(rsa, TRUE).get(), RSA_PKCS1_PADDING));
        }
        // The snapshot and the key export above may call the token too. Clearing the journal and
        // arming the failure after them keeps both tied to the generation itself.
        SoftTokenClearJournal();
        if (row.failEntry != nullptr) {
            SoftTokenFailNext(row.failEntry, row.armed);
        }
        EXPECT_EQ(row.expected, row.call()) << row.what;
        EXPECT_EQ(row.tokenAsked, CountJournal("C_GenerateKeyPair") > 0) << row.what;
        // The state covers the number of objects as well as keys and certificates, so a new key
        // left behind by the failed call would show up here.
        EXPECT_TRUE(before == VisibleStateOf(row.c, slot_)) << row.what;
        if (row.c == rsa) {
            Bytes out(128);
            ULONG length = 128;
            ASSERT_EQ(SAR_OK, SKF_RSAPriDecrypt(rsa, cipher.data(), 128, out.data(), &length, 1))
                << row.what;
            EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + length)) << row.what;
        } else {
            // The signing key still signs for its exported public key.
            Pkey key = Sm2KeyOf(sm2, TRUE);
            // SKF_ECCSignData takes a finished 32-byte digest, and an SM2 digest includes the
            // signer's public key. It is therefore computed from the key just exported, and
            // verification fails if that key and the private one no longer belong together.
            Bytes digest = Sm2Digest(key.get(), plain);
            ECCSIGNATUREBLOB signature;
            ASSERT_EQ(SAR_OK, SKF_ECCSignData(sm2, digest.data(), 32, &signature)) << row.what;
            EXPECT_TRUE(Sm2Verify(key.get(), plain, signature)) << row.what;
        }
    }
    // A fresh Device finds what the refusals left.
    const container_test::VisibleState rsaKept = VisibleStateOf(rsa, slot_);
    // Both states are taken before the token is re-inserted, because the comparison needs what the
    // old handles saw.
    const container_test::VisibleState sm2Kept = VisibleStateOf(sm2, slot_);
    EXPECT_TRUE(rsaKept == container_test::VisibleStateAfterReinsert(
                               slot_, app_, container_test::kUserPin, "R", &rsa));
    // The helper stored a new handle in rsa, so it is added to containers_ by hand; the SM2
    // container is opened again under its name.
    containers_.push_back(rsa);
    EXPECT_TRUE(sm2Kept == VisibleStateOf(Open("S"), slot_));
    // The largest size a blob carries is made, and replaces the pair and its
    // certificate.
    ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(rsa, 2048, &rsaBlob));
    EXPECT_EQ(2048u, rsaBlob.BitLen);
    ULONG length = 0;
    // The certificate belonged to the pair just replaced, so its size query must now fail.
    EXPECT_EQ(0x82u, SKF_ExportCertificate(rsa, TRUE, nullptr, &length));
    // (The test's own session ended with the re-insert.)
    P11Session fresh(slot_, false);
    container_test::TokenObjects objects(fresh);
    // The label is the container's name R followed by RSAKey2. One object of each class means that
    // neither the refused generations nor the replaced pair left anything under it.
    EXPECT_EQ(1u, objects.Find(CKO_PUBLIC_KEY, "RRSAKey2").size());
    EXPECT_EQ(1u, objects.Find(CKO_PRIVATE_KEY, "RRSAKey2").size());
}

}  // namespace
