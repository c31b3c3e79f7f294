// RSA through a key pair agrees with OpenSSL: a signature made with the
// module's SHA-1 mechanism on a PKCS#1 type 1 block recovers the data under
// PKCS#1 padding, and PKCS#1 v1.5 encryption works both ways.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_rsa_key_pair.h"

namespace mid_test {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a key or context that could not be
// created leaves nothing to free.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// Returns one number of the key as big-endian bytes. With width 0 the result has the shortest
// length, so a value whose top byte is zero comes out shorter than its siblings. A given width
// pads on the left and must be large enough for the value: 65537 at width 4 becomes 00 01 00 01.
std::vector<uint8_t> Param(EVP_PKEY* key, const char* name, std::size_t width = 0) {
    // A null pointer makes OpenSSL allocate the number, which this function then owns and has to
    // free.
    BIGNUM* bn = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, name, &bn));
    const std::size_t n = width != 0 ? width : static_cast<std::size_t>(BN_num_bytes(bn));
    std::vector<uint8_t> out(n, 0);
    BN_bn2binpad(bn, out.data(), static_cast<int>(n));
    // The private primes and exponents pass through here too, so the number is wiped before it is
    // freed.
    BN_clear_free(bn);
    return out;
}

class RsaInteropTest : public MidTokenTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone; the wrapper
        // makes this one stop as well.
        ASSERT_NO_FATAL_FAILURE(MidTokenTest::SetUp());
        // The bit count travels through a variadic argument that OpenSSL reads as size_t, so a
        // plain int would have the wrong type.
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
        ASSERT_TRUE(key_);
        RsaPrivateKeyData priv;
        priv.n = Param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
        // The fixed width gives the exponent a leading zero byte; at its shortest, 65537 would
        // take three bytes.
        priv.e = Param(key_.get(), OSSL_PKEY_PARAM_RSA_E, 4);
        priv.p = Param(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        priv.q = Param(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
        priv.dp = Param(key_.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
        priv.dq = Param(key_.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
        priv.qinv = Param(key_.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        RsaPublicKeyData pub;
        pub.n = priv.n;
        pub.e = priv.e;
        // The pair stores token objects, and its private key carries CKA_PRIVATE true; PKCS#11
        // lets such an object be created only after a login.
        Login();
        pair_.reset(new MidRsaKeyPair(ck_algo::ALG_RSA, slot_, true, "Box", 2, false));
        pair_->ImportPrivateKey(priv);
        pair_->ImportPublicKey(pub);
        // 2048 bits are 256 bytes, the size that the block, signature and cipher buffers of both
        // tests rely on.
        ASSERT_EQ(2048u, pair_->GetKeyBits());
    }

    PkeyPtr key_;
    // Held by pointer because it can be built only after the base SetUp and the login.
    std::unique_ptr<MidRsaKeyPair> pair_;
};

TEST_F(RsaInteropTest, Sha1SignatureRecoversTheDataUnderPkcs1Padding) {
    // 20 bytes of digest behind the SHA-1 DigestInfo prefix.
    std::vector<CK_BYTE> data = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    std::vector<CK_BYTE> digest(20);
    // The digest may be random because no step hashes a message; the 20 bytes only have to come
    // back unchanged.
    ASSERT_EQ(1, RAND_bytes(digest.data(), 20));
    data.insert(data.end(), digest.begin(), digest.end());
    // The test lays out the padding itself, as 00 01 FF..FF 00 data. The data is 15 + 20 = 35
    // bytes, so the closing zero lands at 256 - 35 - 1 = 220, with 218 bytes of FF before it, and
    // the data fills 221 to 255.
    std::vector<CK_BYTE> block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[256 - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));

    CK_BYTE sig[256];
    // The length goes in as the buffer's capacity and comes back as the number of bytes written.
    CK_ULONG len = sizeof(sig);
    ASSERT_NO_THROW(pair_->Sign(block.data(), 256, sig, &len, ck_algo::ALG_SHA1));
    ASSERT_EQ(256u, len);

    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_verify_recover_init(ctx.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING));
    std::vector<unsigned char> recovered(256);
    size_t recoveredLen = recovered.size();
    // No digest is set on the context, so OpenSSL strips only the type 1 padding and returns
    // prefix and digest together, 35 bytes here. With a digest set it would check the prefix and
    // return the bare 20 bytes.
    ASSERT_EQ(1, EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recoveredLen, sig, len));
    EXPECT_EQ(data, std::vector<CK_BYTE>(recovered.begin(),
                                         recovered.begin() + static_cast<long>(recoveredLen)));
    // And the pair's own verification accepts it.
    EXPECT_NO_THROW(pair_->Verify(block.data(), 256, sig, len, ck_algo::ALG_SHA1));
}

TEST_F(RsaInteropTest, Pkcs1EncryptionBothWays) {
    // The text is exactly 16 characters long, which the literal 16 in the calls below depends on.
    const std::vector<CK_BYTE> plain = Bytes("a session key 16");
    CK_BYTE cipher[256];
    CK_ULONG len = sizeof(cipher);
    // PKCS#1 v1.5 encryption pads with random bytes, so two cipher texts of one text differ. The
    // test therefore compares what comes out of decryption. The cipher text is as long as the
    // modulus, however short the text.
    ASSERT_NO_THROW(pair_->Encrypt(plain.data(), 16, cipher, &len));
    ASSERT_EQ(256u, len);
    CtxPtr dec(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(dec.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_PADDING));
    // Room for a whole modulus-sized block; outLen drops from 256 to the 16 bytes left once the
    // padding is gone.
    std::vector<unsigned char> out(256);
    size_t outLen = out.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(dec.get(), out.data(), &outLen, cipher, len));
    EXPECT_EQ(plain, std::vector<CK_BYTE>(out.begin(), out.begin() + static_cast<long>(outLen)));

    CtxPtr enc(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(enc.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_PADDING));
    std::vector<unsigned char> theirs(256);
    size_t theirsLen = theirs.size();
    ASSERT_EQ(1, EVP_PKEY_encrypt(enc.get(), theirs.data(), &theirsLen, plain.data(), 16));
    CK_BYTE back[256];
    CK_ULONG backLen = sizeof(back);
    // The opposite direction: OpenSSL has padded and encrypted with the public half, and the
    // imported private key must undo it. backLen enters as 256 and leaves as the length of the
    // text.
    ASSERT_NO_THROW(pair_->Decrypt(theirs.data(), static_cast<CK_ULONG>(theirsLen), back, &backLen));
    EXPECT_EQ(plain, std::vector<CK_BYTE>(back, back + backLen));
}

}  // namespace
}  // namespace mid_test
