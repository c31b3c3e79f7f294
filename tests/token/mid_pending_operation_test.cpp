// A length query or a too-small buffer leaves the module's operation active
// in the pair's session. The pair must neither fail the caller's next request
// with CKR_OPERATION_ACTIVE nor leave the operation dangling.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"

namespace mid_test {
namespace {

enum class Kind { Sign, Decrypt, Encrypt };

struct PendingCase {
    const char* name;
    ck_algo::AlgorithmId alg;
    Kind kind;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

// The journal name of the call that begins an operation of that kind; QueryThenCall counts it to
// see whether the operation was begun once or twice.
const char* InitEntry(Kind kind) {
    switch (kind) {
    case Kind::Sign:
        return "C_SignInit";
    case Kind::Decrypt:
        return "C_DecryptInit";
    case Kind::Encrypt:
        return "C_EncryptInit";
    }
    return "";
}

// Each test runs with one pair and one kind of operation. Run goes through the pair, which tracks
// a pending operation; ExpectNothingActive goes past it to the pair's session and asks the module
// itself, so a flag that is merely reset can't pass.
class PendingOperationTest : public MidTokenTest,
                             public ::testing::WithParamInterface<PendingCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MidTokenTest::SetUp());
        Login();
        if (GetParam().alg == ck_algo::ALG_RSA) {
            pair_.reset(new MidRsaKeyPair(ck_algo::ALG_RSA, slot_, true, "Box", 1, false));
            pair_->Generate(1024);
            digest_ = ck_algo::ALG_SHA1;
            // A PKCS#1 type 1 block of the modulus length, as the library pads it.
            toSign_.assign(128, 0xFF);
            // Layout of the 128 bytes for a 1024-bit key: 00 01, then FF at 2 to 106, 00 at 107,
            // and the 20 bytes 0 to 19 at 108 to 127. A SHA-1 digest has 20 bytes.
            toSign_[0] = 0x00;
            toSign_[1] = 0x01;
            toSign_[128 - 21] = 0x00;
            for (int i = 0; i < 20; ++i) {
                toSign_[128 - 20 + i] = static_cast<CK_BYTE>(i);
            }
        } else {
            pair_.reset(new MidSm2KeyPair(ck_algo::ALG_SM2, slot_, true, "Box", 1, false));
            pair_->Generate(256);
            digest_ = ck_algo::ALG_SM3;
            toSign_.assign(32, 0xA5);
        }
        plain_ = Bytes("sixteen byte key");
        CK_ULONG len = sizeof(buffer_);
        // Encrypts once here so that the decrypt tests have a real input; the result can only be
        // opened with the private key made above.
        pair_->Encrypt(plain_.data(), static_cast<CK_ULONG>(plain_.size()), buffer_, &len);
        cipher_.assign(buffer_, buffer_ + len);
        SoftTokenClearJournal();
    }

    const std::vector<CK_BYTE>& Input(Kind kind) const {
        return kind == Kind::Sign ? toSign_ : kind == Kind::Decrypt ? cipher_ : plain_;
    }

    void Run(Kind kind, CK_BYTE* out, CK_ULONG* len) {
        const std::vector<CK_BYTE>& in = Input(kind);
        const CK_ULONG inLen = static_cast<CK_ULONG>(in.size());
        switch (kind) {
        case Kind::Sign:
            pair_->Sign(in.data(), inLen, out, len, digest_);
            break;
        case Kind::Decrypt:
            pair_->Decrypt(in.data(), inLen, out, len);
            break;
        case Kind::Encrypt:
            pair_->Encrypt(in.data(), inLen, out, len);
            break;
        }
    }

    // The result of a whole operation is right.
    void ExpectRight(Kind kind, const CK_BYTE* out, CK_ULONG len) {
        switch (kind) {
        case Kind::Sign:
            // Checked by verification and not against fixed bytes, as an SM2 signature differs
            // from run to run.
            EXPECT_NO_THROW(pair_->Verify(toSign_.data(), static_cast<CK_ULONG>(toSign_.size()),
                                          out, len, digest_));
            break;
        case Kind::Decrypt:
            EXPECT_EQ(plain_, std::vector<CK_BYTE>(out, out + len));
            break;
        case Kind::Encrypt: {
            // Encryption is randomised too, so the result is decrypted and compared with plain_.
            // That Decrypt is an operation of its own and is over when this returns.
            CK_BYTE back[512];
            CK_ULONG backLen = sizeof(back);
            const std::vector<CK_BYTE> c(out, out + len);
            ASSERT_NO_THROW(pair_->Decrypt(c.data(), len, back, &backLen));
            EXPECT_EQ(plain_, std::vector<CK_BYTE>(back, back + backLen));
            break;
        }
        }
    }

    // The whole operation, query first.
    void RunWhole(Kind kind) {
        CK_ULONG len = 0;
        ASSERT_NO_THROW(Run(kind, nullptr, &len));
        // The buffer has the length the query gave; the second call sets len to the number of
        // bytes written, and only these are checked.
        std::vector<CK_BYTE> out(len);
        ASSERT_NO_THROW(Run(kind, out.data(), &len));
        ExpectRight(kind, out.data(), len);
    }

    CK_OBJECT_HANDLE KeyOf(Kind kind) const {
        return kind == Kind::Encrypt ? pair_->GetPublicKeyHandle() : pair_->GetPrivateKeyHandle();
    }

    // The pair's session holds no operation of that kind: a new Init with key
    // works. The operation begun here is ended again.
    void ExpectNothingActive(Kind kind, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{kind == Kind::Sign ? pair_->GetSignMechanisms().at(digest_)
                                                  : pair_->GetEncryptMechanism(),
                               nullptr, 0};
        const std::vector<CK_BYTE>& in = Input(kind);
        const CK_ULONG inLen = static_cast<CK_ULONG>(in.size());
        CK_BYTE out[512];
        CK_ULONG outLen = sizeof(out);
        P11Session& s = pair_->Session();
        switch (kind) {
        case Kind::Sign:
            // Thrown gives 0 if nothing was thrown. A leftover operation would make the Init fail
            // with CKR_OPERATION_ACTIVE, so 0 here shows that the session is free. The call after
            // it has a large enough buffer and ends what this check began; without it the check
            // itself would leave an operation behind.
            ASSERT_EQ(0u, Thrown([&] { s.SignInit(&mechanism, key); }));
            EXPECT_EQ(0u, Thrown([&] { s.Sign(in.data(), inLen, out, &outLen); }));
            break;
        case Kind::Decrypt:
            ASSERT_EQ(0u, Thrown([&] { s.DecryptInit(&mechanism, key); }));
            EXPECT_EQ(0u, Thrown([&] { s.Decrypt(in.data(), inLen, out, &outLen); }));
            break;
        case Kind::Encrypt:
            ASSERT_EQ(0u, Thrown([&] { s.EncryptInit(&mechanism, key); }));
            EXPECT_EQ(0u, Thrown([&] { s.Encrypt(in.data(), inLen, out, &outLen); }));
            break;
        }
    }

    std::unique_ptr<MidAsymKeyPair> pair_;
    ck_algo::AlgorithmId digest_ = 0;
    std::vector<CK_BYTE> toSign_;
    std::vector<CK_BYTE> plain_;
    std::vector<CK_BYTE> cipher_;
    CK_BYTE buffer_[512] = {};
};

TEST_P(PendingOperationTest, QueryThenCall) {
    const Kind kind = GetParam().kind;
    CK_ULONG len = 0;
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    EXPECT_NE(0u, len);
    EXPECT_TRUE(pair_->HasPendingOperation());
    std::vector<CK_BYTE> out(len);
    ASSERT_NO_THROW(Run(kind, out.data(), &len));
    ExpectRight(kind, out.data(), len);
    EXPECT_FALSE(pair_->HasPendingOperation());
    // The call went on with the operation the query began.
    EXPECT_EQ(1u, CountJournal(InitEntry(kind)));
    // A second query-then-call works the same.
    RunWhole(kind);
}

TEST_P(PendingOperationTest, TooSmallThenCall) {
    const Kind kind = GetParam().kind;
    // One byte is too short for each kind of result: a signature of 64 or 128 bytes, a plaintext
    // of 16 bytes, or a ciphertext.
    CK_BYTE small[1];
    CK_ULONG len = sizeof(small);
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Thrown([&] { Run(kind, small, &len); }));
    EXPECT_GT(len, 1u);
    EXPECT_TRUE(pair_->HasPendingOperation());
    // Still too small: the operation stays alive.
    CK_ULONG stillSmall = 1;
    // stillSmall is a separate variable so that len keeps the needed length for the buffer below.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Thrown([&] { Run(kind, small, &stillSmall); }));
    std::vector<CK_BYTE> out(len);
    ASSERT_NO_THROW(Run(kind, out.data(), &len));
    ExpectRight(kind, out.data(), len);
    EXPECT_FALSE(pair_->HasPendingOperation());
    ExpectNothingActive(kind, KeyOf(kind));
}

TEST_P(PendingOperationTest, QueryThenADifferentOperation) {
    const Kind kind = GetParam().kind;
    for (Kind other : {Kind::Sign, Kind::Decrypt, Kind::Encrypt}) {
        if (other == kind) {
            continue;
        }
        // Leaves kind after its length query and runs another kind from start to end in the same
        // session; neither may fail because of the other.
        CK_ULONG len = 0;
        ASSERT_NO_THROW(Run(kind, nullptr, &len));
        RunWhole(other);
        // The abandoned query left nothing behind.
        EXPECT_FALSE(pair_->HasPendingOperation());
        ExpectNothingActive(kind, KeyOf(kind));
    }
    // A verification also ends a pending operation first.
    CK_ULONG len = 0;
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    CK_BYTE sig[256];
    CK_ULONG sigLen = sizeof(sig);
    // Ends the pending operation and drops the private key handle, so the Sign below starts with a
    // new search and a new Init. Its signature is what Verify checks further down.
    pair_->ForgetPrivateKey();
    ASSERT_NO_THROW(pair_->Sign(toSign_.data(), static_cast<CK_ULONG>(toSign_.size()), sig,
                                &sigLen, digest_));
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    EXPECT_NO_THROW(pair_->Verify(toSign_.data(), static_cast<CK_ULONG>(toSign_.size()), sig,
                                  sigLen, digest_));
    EXPECT_FALSE(pair_->HasPendingOperation());
    ExpectNothingActive(kind, KeyOf(kind));
}

// A pending operation is bound to a key, so forgetting the private key or generating a new pair
// must end it, and that holds for an encryption with the public key as well.
TEST_P(PendingOperationTest, ChangesOfTheKeysEndAPendingOperation) {
    const Kind kind = GetParam().kind;
    CK_ULONG len = 0;
    // Taken before ForgetPrivateKey, which sets the pair's private key handle to 0. The object
    // stays on the token, so the old handle still serves for the check.
    const CK_OBJECT_HANDLE key = KeyOf(kind);
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    pair_->ForgetPrivateKey();
    EXPECT_FALSE(pair_->HasPendingOperation());
    ExpectNothingActive(kind, key);

    pair_->FindPrivateKey();
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    ASSERT_NO_THROW(pair_->Generate(pair_->GetAlgorithm() == ck_algo::ALG_RSA ? 1024 : 256));
    EXPECT_FALSE(pair_->HasPendingOperation());
    // The new keys work from a fresh operation.
    CK_BYTE out[512];
    CK_ULONG outLen = sizeof(out);
    // Decrypt is replaced by Sign because cipher_ was made with the old public key and the new
    // private key can't open it.
    ASSERT_NO_THROW(Run(kind == Kind::Decrypt ? Kind::Sign : kind, out, &outLen));
}

// The pair still counts its operation as pending while the module has nothing active. Its next
// call can't simply go on: a PKCS#11 module answers CKR_OPERATION_NOT_INITIALIZED, and the pair
// must begin the operation again and still deliver a right result.
TEST_P(PendingOperationTest, AnOperationTheModuleEndedIsBegunAgain) {
    const Kind kind = GetParam().kind;
    CK_ULONG len = 0;
    ASSERT_NO_THROW(Run(kind, nullptr, &len));
    // The operation ends behind the pair's back.
    const std::vector<CK_BYTE>& in = Input(kind);
    CK_BYTE scratch[512];
    // Room for the whole result matters: a successful call with a large enough buffer ends the
    // operation, whereas a short one would keep it active. The calls below go to the session
    // directly, so the pair does not take part.
    CK_ULONG scratchLen = sizeof(scratch);
    P11Session& s = pair_->Session();
    const CK_ULONG inLen = static_cast<CK_ULONG>(in.size());
    switch (kind) {
    case Kind::Sign:
        s.Sign(in.data(), inLen, scratch, &scratchLen);
        break;
    case Kind::Decrypt:
        s.Decrypt(in.data(), inLen, scratch, &scratchLen);
        break;
    case Kind::Encrypt:
        s.Encrypt(in.data(), inLen, scratch, &scratchLen);
        break;
    }
    std::vector<CK_BYTE> out(len);
    ASSERT_NO_THROW(Run(kind, out.data(), &len));
    ExpectRight(kind, out.data(), len);
    EXPECT_FALSE(pair_->HasPendingOperation());
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, PendingOperationTest,
    ::testing::Values(PendingCase{"Sm2Sign", ck_algo::ALG_SM2, Kind::Sign},
                      PendingCase{"Sm2Decrypt", ck_algo::ALG_SM2, Kind::Decrypt},
                      PendingCase{"Sm2Encrypt", ck_algo::ALG_SM2, Kind::Encrypt},
                      PendingCase{"RsaSign", ck_algo::ALG_RSA, Kind::Sign},
                      PendingCase{"RsaDecrypt", ck_algo::ALG_RSA, Kind::Decrypt},
                      PendingCase{"RsaEncrypt", ck_algo::ALG_RSA, Kind::Encrypt}),
    [](const ::testing::TestParamInfo<PendingCase>& param) { return param.param.name; });

// The data of the call may differ from the query's: the signature is the one
// of the call's data.
TEST_F(MidTokenTest, Sm2SignatureAfterAQueryCoversTheCallsData) {
    Login();
    MidSm2KeyPair pair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false);
    pair.Generate(256);
    std::vector<CK_BYTE> queried(32, 0x01);
    std::vector<CK_BYTE> signedData(32, 0x02);
    CK_ULONG len = 0;
    // The query begins an operation while the data is all 01. Only the length is asked for, and an
    // SM2 signature has 32 + 32 = 64 bytes.
    ASSERT_NO_THROW(pair.Sign(queried.data(), 32, nullptr, &len, ck_algo::ALG_SM3));
    ASSERT_EQ(64u, len);
    CK_BYTE sig[64];
    // Goes on after the query with different data, all 02. If the query's data were signed, the
    // first Verify below would fail and the second would succeed.
    ASSERT_NO_THROW(pair.Sign(signedData.data(), 32, sig, &len, ck_algo::ALG_SM3));
    EXPECT_NO_THROW(pair.Verify(signedData.data(), 32, sig, 64, ck_algo::ALG_SM3));
    EXPECT_EQ(CKR_SIGNATURE_INVALID,
              Thrown([&] { pair.Verify(queried.data(), 32, sig, 64, ck_algo::ALG_SM3); }));
}

}  // namespace
}  // namespace mid_test
