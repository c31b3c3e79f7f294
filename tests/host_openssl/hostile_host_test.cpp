// A host that has set OpenSSL up its own way, against the library and the
// software token: before anything else touches OpenSSL, this program loads
// only the null provider into OpenSSL's default library context (so that
// nothing can be fetched from it and its random generator gives nothing),
// and makes an engine with key methods for RSA and EC keys the default for
// every method it has (as the openssl command does for -engine). An engine
// like that takes over every key context that is asked for by the key
// type's name, and such a context cannot build a key from its numbers. The
// main road of a host must still work end to end.
//
// The settings are process-wide, so these tests have a program of their own
// with its own main.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#ifndef OPENSSL_NO_ENGINE
#include <openssl/engine.h>
#endif

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/support/road_steps.h"
#include "tests/support/soft_token_test.h"

namespace {

char* Str(const char* s) { return const_cast<char*>(s); }

constexpr const char* kDevice = "HostileHost";
constexpr const char* kAppName = "APP";
constexpr const char* kAdminPin = "admin123";
constexpr const char* kUserPin = "user1234";
constexpr ULONG kRsaBits = 1024;
constexpr ULONG kK = kRsaBits / 8;

// ---- the host's settings --------------------------------------------------------

#ifndef OPENSSL_NO_ENGINE
// The engine's key methods for RSA and EC keys: copies of OpenSSL's own, as
// an engine that adds a device to OpenSSL makes them.
const int kKeyTypes[] = {EVP_PKEY_RSA, EVP_PKEY_EC};
constexpr int kKeyTypeCount = static_cast<int>(sizeof(kKeyTypes) / sizeof(kKeyTypes[0]));

struct HostEngine {
    ENGINE* engine = nullptr;
    RSA_METHOD* rsa = nullptr;
    EVP_PKEY_METHOD* keyMethods[kKeyTypeCount] = {};
};
HostEngine g_host;

int KeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid) {
    if (method == nullptr) {
        *nids = kKeyTypes;
        return kKeyTypeCount;
    }
    for (int i = 0; i < kKeyTypeCount; ++i) {
        if (kKeyTypes[i] == nid) {
            EVP_PKEY_METHOD*& copy = g_host.keyMethods[i];
            if (copy == nullptr && (copy = EVP_PKEY_meth_new(nid, 0)) != nullptr) {
                EVP_PKEY_meth_copy(copy, EVP_PKEY_meth_find(nid));
            }
            *method = copy;
            return copy != nullptr;
        }
    }
    *method = nullptr;
    return 0;
}

bool InstallEngine() {
    g_host.engine = ENGINE_new();
    g_host.rsa = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    ENGINE* e = g_host.engine;
    return e != nullptr && g_host.rsa != nullptr && ENGINE_set_id(e, "host") == 1 &&
           ENGINE_set_name(e, "the host's engine") == 1 && ENGINE_set_RSA(e, g_host.rsa) == 1 &&
           ENGINE_set_pkey_meths(e, KeyMethods) == 1 &&
           ENGINE_set_default(e, ENGINE_METHOD_ALL) == 1;
}

// What a host does at its end. The engine frees the key methods it handed
// out when it goes.
void RemoveEngine() {
    if (g_host.engine != nullptr) {
        ENGINE_unregister_RSA(g_host.engine);
        ENGINE_unregister_pkey_meths(g_host.engine);
        ENGINE_free(g_host.engine);
        g_host.engine = nullptr;
    }
    RSA_meth_free(g_host.rsa);
    g_host.rsa = nullptr;
}
#endif

OSSL_PROVIDER* g_nullProvider = nullptr;

bool SpoilDefaultContext() {
    // No configuration file may load a provider behind our back.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1 ||
        (g_nullProvider = OSSL_PROVIDER_load(nullptr, "null")) == nullptr) {
        return false;
    }
#ifndef OPENSSL_NO_ENGINE
    return InstallEngine();
#else
    return true;
#endif
}

// The host's own OpenSSL work, in a context of its own (by the key type's
// object identifier, past the engine), for reference keys.
OSSL_LIB_CTX* HostContext() {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(made, "default");
        return made;
    }();
    return context;
}

// ---- the road -------------------------------------------------------------------

struct Road {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER sm2 = nullptr;
    HCONTAINER rsa = nullptr;
    ECCPUBLICKEYBLOB sm2Public{};
    RSAPUBLICKEYBLOB rsaPublic{};
    BYTE digest[32] = {};  // SM3 with Z of the message under sm2Public
    // A caller's SM2 key, made by the host.
    ECCPRIVATEKEYBLOB callerPrivate{};
    ECCPUBLICKEYBLOB callerPublic{};
};

// A fixed SM2 private value and its public point, computed by the host in its
// own context.
void MakeCallersSm2Key(ECCPRIVATEKEYBLOB& priv, ECCPUBLICKEYBLOB& pub) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name_ex(HostContext(), nullptr, NID_sm2), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new_ex(HostContext()), BN_CTX_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()),
                                                              EC_POINT_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> d(BN_new(), BN_free), x(BN_new(), BN_free),
        y(BN_new(), BN_free);
    priv.BitLen = 256;
    for (int i = 0; i < 32; ++i) {
        priv.PrivateKey[32 + i] = static_cast<BYTE>(0x11 + i);
    }
    pub.BitLen = 256;
    EXPECT_TRUE(BN_bin2bn(priv.PrivateKey + 32, 32, d.get()) != nullptr &&
                EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) == 1 &&
                EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(),
                                                ctx.get()) == 1 &&
                BN_bn2binpad(x.get(), pub.XCoordinate + 32, 32) == 32 &&
                BN_bn2binpad(y.get(), pub.YCoordinate + 32, 32) == 32);
}

ULONG Connect(Road& r) {
    ULONG size = 0;
    STEP_CALL(SKF_EnumDev(TRUE, nullptr, &size));
    std::vector<char> names(size + 1, 0);
    STEP_CALL(SKF_EnumDev(TRUE, names.data(), &size));
    return SKF_ConnectDev(Str(kDevice), &r.dev);
}

ULONG MakeApplication(Road& r) {
    STEP_CALL(SKF_CreateApplication(r.dev, Str(kAppName), Str(kAdminPin), 10, Str(kUserPin), 10,
                                    SECURE_ANYONE_ACCOUNT, &r.app));
    ULONG retries = 0;
    return SKF_VerifyPIN(r.app, USER_TYPE, Str(kUserPin), &retries);
}

ULONG DrawRandom(Road& r) {
    BYTE random[64] = {};
    STEP_CALL(SKF_GenRandom(r.dev, random, sizeof(random)));
    EXPECT_NE(std::vector<BYTE>(64, 0), std::vector<BYTE>(random, random + 64));
    return SAR_OK;
}

// SHA-1 and SHA-256 of "abc" on the host.
ULONG HashOnTheHost(Road& r) {
    struct Case {
        ULONG alg;
        std::vector<BYTE> expected;
    } cases[] = {
        {SGD_SHA1, {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                    0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}},
        {SGD_SHA256, {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                      0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                      0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}},
    };
    for (const Case& c : cases) {
        HANDLE hash = nullptr;
        STEP_CALL(SKF_DigestInit(r.dev, c.alg, nullptr, nullptr, 0, &hash));
        BYTE out[32] = {};
        ULONG length = sizeof(out);
        const ULONG rc = SKF_Digest(hash, reinterpret_cast<BYTE*>(Str("abc")), 3, out, &length);
        SKF_CloseHandle(hash);
        STEP_CALL(rc);
        EXPECT_EQ(c.expected, std::vector<BYTE>(out, out + length)) << std::hex << c.alg;
    }
    return SAR_OK;
}

// An SM2 pair on the token, the message's SM3 digest with Z on the host, the
// signature on the token, its verification; a changed digest is refused.
ULONG Sm2OnTheToken(Road& r) {
    STEP_CALL(SKF_CreateContainer(r.app, Str("sm2"), &r.sm2));
    STEP_CALL(SKF_GenECCKeyPair(r.sm2, SGD_SM2_1, &r.sm2Public));
    HANDLE hash = nullptr;
    unsigned char id[] = "1234567812345678";
    STEP_CALL(SKF_DigestInit(r.dev, SGD_SM3, &r.sm2Public, id, 16, &hash));
    ULONG length = sizeof(r.digest);
    const ULONG rc = SKF_Digest(hash, reinterpret_cast<BYTE*>(Str("message")), 7, r.digest, &length);
    SKF_CloseHandle(hash);
    STEP_CALL(rc);
    ECCSIGNATUREBLOB signature{};
    STEP_CALL(SKF_ECCSignData(r.sm2, r.digest, sizeof(r.digest), &signature));
    STEP_CALL(SKF_ECCVerify(r.dev, &r.sm2Public, r.digest, sizeof(r.digest), &signature));
    BYTE changed[32];
    std::memcpy(changed, r.digest, sizeof(changed));
    changed[0] ^= 1;
    EXPECT_NE(SAR_OK, SKF_ECCVerify(r.dev, &r.sm2Public, changed, sizeof(changed), &signature));
    return SAR_OK;
}

// An RSA pair on the token; its signature checked on the host; a session key
// wrapped on the host (PKCS#1 type 2 filler), unwrapped on the token, and the
// same key used on the token through both handles.
ULONG RsaOnTheToken(Road& r) {
    STEP_CALL(SKF_CreateContainer(r.app, Str("rsa"), &r.rsa));
    STEP_CALL(SKF_GenRSAKeyPair(r.rsa, kRsaBits, &r.rsaPublic));
    BYTE hash[20];
    std::memset(hash, 0x3C, sizeof(hash));
    BYTE signature[kK];
    ULONG length = sizeof(signature);
    STEP_CALL(SKF_RSASignData(r.rsa, hash, sizeof(hash), signature, &length));
    STEP_CALL(SKF_RSAVerify(r.dev, &r.rsaPublic, hash, sizeof(hash), signature, length));
    hash[0] ^= 1;
    EXPECT_NE(SAR_OK, SKF_RSAVerify(r.dev, &r.rsaPublic, hash, sizeof(hash), signature, length));

    BYTE wrapped[kK];
    ULONG wrappedLength = sizeof(wrapped);
    HANDLE exported = nullptr;
    STEP_CALL(SKF_RSAExportSessionKey(r.rsa, SGD_SMS4_ECB, &r.rsaPublic, wrapped, &wrappedLength,
                                      &exported));
    BYTE key[kK];
    ULONG keyLength = sizeof(key);
    ULONG rc = SKF_RSAPriDecrypt(r.rsa, wrapped, wrappedLength, key, &keyLength, TRUE);
    HANDLE set = nullptr;
    if (rc == SAR_OK) {
        EXPECT_EQ(16u, keyLength);
        rc = SKF_SetSymmKey(r.dev, key, SGD_SMS4_ECB, &set);
    }
    BYTE cipher[2][16] = {};
    const BYTE plain[16] = {'s', 'i', 'x', 't', 'e', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '.', '.', '.'};
    HANDLE handles[2] = {exported, set};
    for (int i = 0; i < 2 && rc == SAR_OK; ++i) {
        BLOCKCIPHERPARAM param{};
        ULONG cipherLength = sizeof(cipher[i]);
        rc = SKF_EncryptInit(handles[i], param);
        if (rc == SAR_OK) {
            rc = SKF_Encrypt(handles[i], const_cast<BYTE*>(plain), sizeof(plain), cipher[i],
                             &cipherLength);
        }
    }
    SKF_CloseHandle(exported);
    SKF_CloseHandle(set);
    STEP_CALL(rc);
    EXPECT_EQ(0, std::memcmp(cipher[0], cipher[1], 16));
    EXPECT_NE(0, std::memcmp(cipher[0], plain, 16));
    return SAR_OK;
}

// An RSA pair made on the host; its private function undone by its public one.
ULONG RsaOnTheHost(Road& r) {
    RSAPRIVATEKEYBLOB priv{};
    STEP_CALL(SKF_GenExtRSAKey(r.dev, kRsaBits, &priv));
    RSAPUBLICKEYBLOB pub{};
    pub.AlgID = priv.AlgID;
    pub.BitLen = priv.BitLen;
    std::memcpy(pub.Modulus, priv.Modulus, sizeof(pub.Modulus));
    std::memcpy(pub.PublicExponent, priv.PublicExponent, sizeof(pub.PublicExponent));
    BYTE block[kK];
    for (ULONG i = 0; i < kK; ++i) {
        block[i] = static_cast<BYTE>(i * 7 + 1);
    }
    block[0] = 0;
    BYTE mid[kK];
    BYTE back[kK];
    ULONG length = sizeof(mid);
    STEP_CALL(SKF_ExtRSAPriKeyOperation(r.dev, &priv, block, kK, mid, &length));
    length = sizeof(back);
    STEP_CALL(SKF_ExtRSAPubKeyOperation(r.dev, &pub, mid, kK, back, &length));
    EXPECT_EQ(0, std::memcmp(block, back, kK));
    EXPECT_NE(0, std::memcmp(block, mid, kK));
    return SAR_OK;
}

// A caller's SM2 key (made by the host in its own context): signature and
// verification, encryption and decryption.
ULONG Sm2WithTheCallersKey(Road& r) {
    MakeCallersSm2Key(r.callerPrivate, r.callerPublic);
    ECCPRIVATEKEYBLOB& priv = r.callerPrivate;
    ECCPUBLICKEYBLOB& pub = r.callerPublic;
    ECCSIGNATUREBLOB signature{};
    STEP_CALL(SKF_ExtECCSign(r.dev, &priv, r.digest, sizeof(r.digest), &signature));
    STEP_CALL(SKF_ExtECCVerify(r.dev, &pub, r.digest, sizeof(r.digest), &signature));

    const BYTE plain[16] = {'a', ' ', 's', 'e', 'c', 'r', 'e', 't', ' ', 'f', 'o', 'r', ' ', 'S', 'M', '2'};
    std::vector<BYTE> storage(sizeof(ECCCIPHERBLOB) + sizeof(plain), 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
    cipher->CipherLen = sizeof(plain);
    STEP_CALL(SKF_ExtECCEncrypt(r.dev, &pub, const_cast<BYTE*>(plain), sizeof(plain), cipher));
    BYTE back[sizeof(plain)] = {};
    ULONG length = sizeof(back);
    STEP_CALL(SKF_ExtECCDecrypt(r.dev, &priv, cipher, back, &length));
    EXPECT_EQ(sizeof(plain), length);
    EXPECT_EQ(0, std::memcmp(plain, back, sizeof(plain)));
    return SAR_OK;
}

// The caller's SM2 key imported into the SM2 container as its encryption
// pair: the session key wrapped for the container's signing key and the
// private value encrypted with it, both through the library. A message
// encrypted for the caller's key is then decrypted by the container.
ULONG ImportSm2Pair(Road& r) {
    BYTE sessionKey[16];
    for (int i = 0; i < 16; ++i) {
        sessionKey[i] = static_cast<BYTE>(0xA0 + i);
    }
    HANDLE key = nullptr;
    STEP_CALL(SKF_SetSymmKey(r.dev, sessionKey, SGD_SMS4_ECB, &key));
    BYTE encrypted[64] = {};
    ULONG length = sizeof(encrypted);
    BLOCKCIPHERPARAM param{};
    ULONG rc = SKF_EncryptInit(key, param);
    if (rc == SAR_OK) {
        rc = SKF_Encrypt(key, r.callerPrivate.PrivateKey, sizeof(r.callerPrivate.PrivateKey),
                         encrypted, &length);
    }
    SKF_CloseHandle(key);
    STEP_CALL(rc);

    std::vector<BYTE> storage(sizeof(ENVELOPEDKEYBLOB) + sizeof(sessionKey), 0);
    auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
    envelope->Version = 1;
    envelope->ulSymmAlgID = SGD_SMS4_ECB;
    envelope->ulBits = 256;
    std::memcpy(envelope->cbEncryptedPriKey, encrypted, sizeof(encrypted));
    envelope->PubKey = r.callerPublic;
    envelope->ECCCipherBlob.CipherLen = sizeof(sessionKey);
    STEP_CALL(SKF_ExtECCEncrypt(r.dev, &r.sm2Public, sessionKey, sizeof(sessionKey),
                                &envelope->ECCCipherBlob));
    STEP_CALL(SKF_ImportECCKeyPair(r.sm2, envelope));

    BYTE plain[16] = {'f', 'o', 'r', ' ', 't', 'h', 'e', ' ', 'i', 'm', 'p', 'o', 'r', 't', 'e', 'd'};
    std::vector<BYTE> cipherStorage(sizeof(ECCCIPHERBLOB) + sizeof(plain), 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(cipherStorage.data());
    cipher->CipherLen = sizeof(plain);
    STEP_CALL(SKF_ExtECCEncrypt(r.dev, &r.callerPublic, plain, sizeof(plain), cipher));
    BYTE back[sizeof(plain)] = {};
    length = sizeof(back);
    STEP_CALL(SKF_ECCDecrypt(r.sm2, cipher, back, &length));
    EXPECT_EQ(sizeof(plain), length);
    EXPECT_EQ(0, std::memcmp(plain, back, sizeof(plain)));
    return SAR_OK;
}

using Step = RoadStep<Road>;

const Step kRoad[] = {
    {"enumerate and connect", Connect},
    {"create the application and log in", MakeApplication},
    {"random bytes from the token", DrawRandom},
    {"SHA-1 and SHA-256 on the host", HashOnTheHost},
    {"SM2 key pair, SM3 with Z, signature and verification", Sm2OnTheToken},
    {"RSA key pair, signature, verification and a wrapped session key", RsaOnTheToken},
    {"RSA key pair made on the host, its raw functions", RsaOnTheHost},
    {"SM2 with a caller's key", Sm2WithTheCallersKey},
    {"the caller's SM2 key imported into a container", ImportSm2Pair},
};

class HostileHost : public SoftTokenTest {
protected:
    void SetUp() override {
        SoftTokenTest::SetUp();
        AddToken(kDevice);
    }
};

TEST_F(HostileHost, DefaultContextIsOfNoUse) {
    // What the road below must do without.
    EXPECT_EQ(nullptr, EVP_MD_fetch(nullptr, "SHA256", nullptr));
    unsigned char random[16];
    EXPECT_NE(1, RAND_bytes(random, sizeof(random)));
#ifndef OPENSSL_NO_ENGINE
    // A key context asked for by the type's name goes to the engine and
    // builds no key, even in a context that has the default provider.
    for (OSSL_LIB_CTX* context : {static_cast<OSSL_LIB_CTX*>(nullptr), HostContext()}) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(context, "RSA", nullptr);
        EXPECT_TRUE(ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0);
        EVP_PKEY_CTX_free(ctx);
    }
#endif
}

TEST_F(HostileHost, MainRoadWorks) {
    Road road;
    for (const Step& step : kRoad) {
        const ULONG rc = step.run(road);
        EXPECT_EQ(SAR_OK, rc) << step.name << ": 0x" << std::hex << rc;
        if (rc != SAR_OK) {
            break;
        }
    }
    SKF_CloseContainer(road.sm2);
    SKF_CloseContainer(road.rsa);
    SKF_CloseApplication(road.app);
    SKF_DisConnectDev(road.dev);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!SpoilDefaultContext()) {
        std::fprintf(stderr, "the host's OpenSSL settings could not be made\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
#ifndef OPENSSL_NO_ENGINE
    RemoveEngine();
#endif
    OSSL_PROVIDER_unload(g_nullProvider);
    return result;
}
