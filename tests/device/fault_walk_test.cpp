// The main road of a host through the exported functions, walked again and
// again against the software token with one fault each time: every module
// entry the road calls fails once with CKR_DEVICE_ERROR, either before it
// does anything or after it did its work; or the token is pulled out and put
// back before one step. The step that meets the fault reports a nonzero
// code, and the same step then succeeds (after a pulled token, on fresh
// handles and a new login, as a host would do); everything after it
// succeeds as in a walk without a fault.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/device/device_api_fixture.h"
#include "tests/support/road_steps.h"
#include "tests/support/soft_token_test.h"

namespace {

char* Str(const char* s) { return const_cast<char*>(s); }

constexpr const char* kDevice = "FaultTok";
constexpr const char* kSm2Container = "sm2c";
constexpr const char* kRsaContainer = "rsac";
constexpr const char* kFileName = "walk";
// Small enough to be made quickly, large enough for the signed and the
// encrypted data below.
constexpr ULONG kRsaBits = 1024;

// The SM4 example of the algorithm's standard: key and plain text are the
// same 16 bytes.
const BYTE kSm4Key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const BYTE kSm4Cipher[16] = {0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                             0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};

// What the host holds along the road.
struct Road {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    bool loggedIn = false;
    HCONTAINER sm2 = nullptr;
    HCONTAINER rsa = nullptr;
    RSAPUBLICKEYBLOB rsaBlob{};
    HANDLE key = nullptr;
};

ULONG Enumerate(Road&) {
    ULONG size = 0;
    STEP_CALL(SKF_EnumDev(TRUE, nullptr, &size));
    std::vector<char> names(size + 1, 0);
    STEP_CALL(SKF_EnumDev(TRUE, names.data(), &size));
    EXPECT_STREQ(kDevice, names.data());
    return SAR_OK;
}

ULONG Connect(Road& r) { return SKF_ConnectDev(Str(kDevice), &r.dev); }

ULONG CreateApp(Road& r) {
    return SKF_CreateApplication(r.dev, Str(kAppLabel), Str(kAdminPin), 10, Str(kUserPin), 10,
                                 SECURE_ANYONE_ACCOUNT, &r.app);
}

ULONG VerifyPin(Road& r) {
    ULONG retries = 0;
    STEP_CALL(SKF_VerifyPIN(r.app, USER_TYPE, Str(kUserPin), &retries));
    r.loggedIn = true;
    return SAR_OK;
}

ULONG CreateSm2Container(Road& r) { return SKF_CreateContainer(r.app, Str(kSm2Container), &r.sm2); }
ULONG CreateRsaContainer(Road& r) { return SKF_CreateContainer(r.app, Str(kRsaContainer), &r.rsa); }

ULONG GenerateSm2(Road& r) {
    ECCPUBLICKEYBLOB blob{};
    return SKF_GenECCKeyPair(r.sm2, SGD_SM2_1, &blob);
}

ULONG GenerateRsa(Road& r) { return SKF_GenRSAKeyPair(r.rsa, kRsaBits, &r.rsaBlob); }

ULONG ExportPublicKeys(Road& r) {
    ECCPUBLICKEYBLOB ecc{};
    ULONG length = sizeof(ecc);
    STEP_CALL(SKF_ExportPublicKey(r.sm2, TRUE, reinterpret_cast<BYTE*>(&ecc), &length));
    length = sizeof(r.rsaBlob);
    return SKF_ExportPublicKey(r.rsa, TRUE, reinterpret_cast<BYTE*>(&r.rsaBlob), &length);
}

ULONG SignSm2(Road& r) {
    BYTE digest[32];
    std::memset(digest, 0x5A, sizeof(digest));
    ECCSIGNATUREBLOB signature{};
    return SKF_ECCSignData(r.sm2, digest, sizeof(digest), &signature);
}

ULONG SignRsa(Road& r) {
    BYTE digest[20];
    std::memset(digest, 0x3C, sizeof(digest));
    BYTE signature[kRsaBits / 8];
    ULONG length = sizeof(signature);
    return SKF_RSASignData(r.rsa, digest, sizeof(digest), signature, &length);
}

// Encrypts on the host (a PKCS#1 v1.5 type 2 block through the raw public
// operation) and decrypts on the token with the signing key.
ULONG DecryptRsa(Road& r) {
    const BYTE secret[16] = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'o', 'f', ' ', 't', 'h', 'e', ' ',
                             'r', 'd'};
    BYTE block[kRsaBits / 8];
    std::memset(block, 0x77, sizeof(block));
    block[0] = 0x00;
    block[1] = 0x02;
    block[sizeof(block) - sizeof(secret) - 1] = 0x00;
    std::memcpy(block + sizeof(block) - sizeof(secret), secret, sizeof(secret));
    BYTE cipher[kRsaBits / 8];
    ULONG cipherLength = sizeof(cipher);
    STEP_CALL(SKF_ExtRSAPubKeyOperation(r.dev, &r.rsaBlob, block, sizeof(block), cipher,
                                        &cipherLength));
    BYTE plain[kRsaBits / 8];
    ULONG plainLength = sizeof(plain);
    STEP_CALL(SKF_RSAPriDecrypt(r.rsa, cipher, cipherLength, plain, &plainLength, TRUE));
    EXPECT_EQ(sizeof(secret), plainLength);
    EXPECT_EQ(0, std::memcmp(secret, plain, sizeof(secret)));
    return SAR_OK;
}

ULONG SetSessionKey(Road& r) {
    return SKF_SetSymmKey(r.dev, const_cast<BYTE*>(kSm4Key), SGD_SMS4_ECB, &r.key);
}

ULONG EncryptWithSessionKey(Road& r) {
    BLOCKCIPHERPARAM param{};
    STEP_CALL(SKF_EncryptInit(r.key, param));
    BYTE cipher[16];
    ULONG length = sizeof(cipher);
    STEP_CALL(SKF_Encrypt(r.key, const_cast<BYTE*>(kSm4Key), sizeof(kSm4Key), cipher, &length));
    EXPECT_EQ(0, std::memcmp(kSm4Cipher, cipher, sizeof(cipher)));
    return SAR_OK;
}

ULONG MakeFile(Road& r) {
    return SKF_CreateFile(r.app, Str(kFileName), 32, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT);
}

ULONG WriteTheFile(Road& r) {
    return SKF_WriteFile(r.app, Str(kFileName), 0, const_cast<BYTE*>(kSm4Cipher),
                         sizeof(kSm4Cipher));
}

ULONG ReadTheFile(Road& r) {
    BYTE data[16] = {};
    ULONG length = sizeof(data);
    STEP_CALL(SKF_ReadFile(r.app, Str(kFileName), 0, sizeof(data), data, &length));
    EXPECT_EQ(sizeof(data), length);
    EXPECT_EQ(0, std::memcmp(kSm4Cipher, data, sizeof(data)));
    return SAR_OK;
}

ULONG CloseEverything(Road& r) {
    if (r.key != nullptr) {
        STEP_CALL(SKF_CloseHandle(r.key));
        r.key = nullptr;
    }
    STEP_CALL(SKF_CloseContainer(r.sm2));
    STEP_CALL(SKF_CloseContainer(r.rsa));
    STEP_CALL(SKF_CloseApplication(r.app));
    r.sm2 = r.rsa = nullptr;
    r.app = nullptr;
    STEP_CALL(SKF_DisConnectDev(r.dev));
    r.dev = nullptr;
    return SAR_OK;
}

// What a walk that stopped early leaves open (close functions accept null).
struct RoadCloser {
    Road& road;
    ~RoadCloser() {
        SKF_CloseHandle(road.key);
        SKF_CloseContainer(road.sm2);
        SKF_CloseContainer(road.rsa);
        SKF_CloseApplication(road.app);
        SKF_DisConnectDev(road.dev);
    }
};

using Step = RoadStep<Road>;

const Step kRoad[] = {
    {"enumerate", Enumerate},
    {"connect", Connect},
    {"create the application", CreateApp},
    {"verify the user PIN", VerifyPin},
    {"create the SM2 container", CreateSm2Container},
    {"generate the SM2 pair", GenerateSm2},
    {"create the RSA container", CreateRsaContainer},
    {"generate the RSA pair", GenerateRsa},
    {"export the public keys", ExportPublicKeys},
    {"sign with SM2", SignSm2},
    {"sign with RSA", SignRsa},
    {"decrypt with RSA", DecryptRsa},
    {"set a session key", SetSessionKey},
    {"encrypt with it", EncryptWithSessionKey},
    {"create a file", MakeFile},
    {"write the file", WriteTheFile},
    {"read the file", ReadTheFile},
    {"close everything", CloseEverything},
};

// After a pulled token: what a host does when a call fails, a new login,
// fresh container handles (the token keeps its objects) and a new session
// key (the old one went with its session).
void Recover(Road& r) {
    if (r.loggedIn) {
        // The first call may meet the Device's dead session.
        if (VerifyPin(r) != SAR_OK) {
            ASSERT_EQ(SAR_OK, VerifyPin(r)) << "the login after a failed one";
        }
    }
    for (auto [handle, name] : {std::make_pair(&r.sm2, kSm2Container),
                                std::make_pair(&r.rsa, kRsaContainer)}) {
        if (*handle != nullptr) {
            ASSERT_EQ(SAR_OK, SKF_CloseContainer(*handle));
            *handle = nullptr;
            ASSERT_EQ(SAR_OK, SKF_OpenContainer(r.app, Str(name), handle)) << name;
        }
    }
    if (r.key != nullptr) {
        ASSERT_EQ(SAR_OK, SKF_CloseHandle(r.key));
        r.key = nullptr;
        ASSERT_EQ(SAR_OK, SetSessionKey(r));
    }
}

enum class Fault { Before, After };

struct FaultCase {
    Fault kind;
    const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Entries whose failure the library passes over by design: their result is
// not looked at.
const std::set<std::string> kIgnoredResults = {"C_CloseSession"};
// Steps that pass over an entry's failure by design, which then strikes the
// next step that calls the entry: creating the application ends the Device
// and first asks the module about each of its sessions (C_GetSessionInfo);
// a session the module cannot tell about is left to it, not closed.
const std::set<std::pair<std::string, std::string>> kPassedOver = {
    {"create the application", "C_GetSessionInfo"}};


class FaultWalk : public DeviceApiTest {
protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        slot_ = AddToken(kDevice);
    }

    // Walks the road; before step pullBefore (if any) the token is pulled out
    // and put back. Returns the index of the first step that failed, or -1.
    // Fails the test when a step other than the first failing one fails, or
    // when that one fails again on its second try.
    int Walk(const std::string& faultEntry, int pullBefore = -1) {
        Road road;
        const RoadCloser closer{road};
        int failed = -1;
        const int steps = static_cast<int>(sizeof(kRoad) / sizeof(kRoad[0]));
        for (int i = 0; i < steps; ++i) {
            SCOPED_TRACE(kRoad[i].name);
            if (i == pullBefore) {
                EXPECT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
            }
            const std::size_t journalBefore = SoftTokenJournalSize();
            const ULONG rc = kRoad[i].run(road);
            // The armed fault strikes the first call of its entry.
            const bool metFault = !faultEntry.empty() && failed < 0 &&
                                  JournalSince(journalBefore).count(faultEntry) != 0;
            const bool pulled = pullBefore >= 0 && i >= pullBefore;
            if (rc == SAR_OK) {
                if (metFault && kPassedOver.count({kRoad[i].name, faultEntry}) != 0) {
                    Arm(faultEntry);
                    continue;
                }
                if (metFault && kIgnoredResults.count(faultEntry) == 0) {
                    ADD_FAILURE() << "the step met the fault and reported success";
                    return i;
                }
                continue;
            }
            if (failed >= 0 || !(metFault || pulled)) {
                ADD_FAILURE() << "unexpected failure 0x" << std::hex << rc;
                return i;
            }
            failed = i;
            if (pullBefore >= 0) {
                Recover(road);
            }
            const ULONG again = kRoad[i].run(road);
            if (again != SAR_OK) {
                ADD_FAILURE() << "after failing with 0x" << std::hex << rc
                              << " the step fails again with 0x" << again;
                return i;
            }
        }
        return failed;
    }

    // The fault of the walk: the next call of entry fails, before or after
    // its work as faultKind_ says.
    void Arm(const std::string& entry) const {
        if (faultKind_ == Fault::Before) {
            SoftTokenFailNext(entry.c_str(), CKR_DEVICE_ERROR);
        } else {
            SoftTokenFailNextAfterCall(entry.c_str(), CKR_DEVICE_ERROR);
        }
    }

    // The entries called since the journal had `from` entries.
    static std::set<std::string> JournalSince(std::size_t from) {
        const std::vector<std::string> all = SoftTokenJournal();
        return std::set<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    // The entries a walk without a fault calls, in the order of their first
    // call; the module is then as fresh as before.
    std::vector<std::string> EntriesOfTheRoad() {
        SoftTokenClearJournal();
        EXPECT_EQ(-1, Walk(""));
        std::vector<std::string> entries;
        for (const std::string& e : SoftTokenJournal()) {
            if (std::find(entries.begin(), entries.end(), e) == entries.end()) {
                entries.push_back(e);
            }
        }
        Restart();
        return entries;
    }

    void Restart() {
        ASSERT_NO_FATAL_FAILURE(ResetDeviceState());
        slot_ = AddToken(kDevice);
    }

    CK_SLOT_ID slot_ = 0;
    Fault faultKind_ = Fault::Before;
};

class FaultOfEachEntry : public FaultWalk, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultOfEachEntry, FailsOneStepThatThenSucceeds) {
    const std::vector<std::string> entries = EntriesOfTheRoad();
    ASSERT_GT(entries.size(), 20u) << "the road reaches most of the module";
    for (const std::string& entry : entries) {
        const std::string label = entry + "/" + GetParam().name;
        SCOPED_TRACE(label);
        faultKind_ = GetParam().kind;
        Arm(entry);
        const int failed = Walk(entry);
        if (kIgnoredResults.count(entry) == 0) {
            EXPECT_GE(failed, 0) << "no step reported the fault";
        }
        Restart();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FaultOfEachEntry,
                         ::testing::Values(FaultCase{Fault::Before, "before"},
                                           FaultCase{Fault::After, "after"}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(param.param.name);
                         });

// A search the module keeps active (a C_FindObjectsFinal that failed, a
// C_FindObjectsInit carried out but reported failed) does not block the
// later searches of a session that lives on: the registry's listing.
class SearchLeftActive : public FaultWalk, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SearchLeftActive, LaterSearchesOfTheSessionWork) {
    Road road;
    const RoadCloser closer{road};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SAR_OK, kRoad[i].run(road)) << kRoad[i].name;
    }
    ASSERT_EQ(SAR_OK, CreateSm2Container(road));
    if (GetParam().kind == Fault::Before) {
        SoftTokenFailNext(GetParam().name, CKR_DEVICE_ERROR);
    } else {
        SoftTokenFailNextAfterCall(GetParam().name, CKR_DEVICE_ERROR);
    }
    char names[64];
    ULONG size = sizeof(names);
    EXPECT_EQ(static_cast<ULONG>(CKR_DEVICE_ERROR), SKF_EnumContainer(road.app, names, &size));
    for (int again = 0; again < 2; ++again) {
        size = sizeof(names);
        ASSERT_EQ(SAR_OK, SKF_EnumContainer(road.app, names, &size));
        EXPECT_STREQ(kSm2Container, names);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, SearchLeftActive,
                         ::testing::Values(FaultCase{Fault::Before, "C_FindObjectsFinal"},
                                           FaultCase{Fault::After, "C_FindObjectsInit"}));

// The pull ends the login: once the road has logged in, a pull before a step
// that needs the login, or before any step ahead of one, must be met by a
// failure at or after the pull. A library that went on as if the token had
// stayed in would not fail there.
TEST_F(FaultWalk, TokenPulledAndPutBackBeforeEachStep) {
    const std::set<ULONG (*)(Road&)> needLogin = {GenerateSm2, GenerateRsa, SignSm2,
                                                  SignRsa,     DecryptRsa,  WriteTheFile};
    const int steps = static_cast<int>(sizeof(kRoad) / sizeof(kRoad[0]));
    bool loggedIn = false;
    for (int i = 0; i < steps; ++i) {
        SCOPED_TRACE(std::string("pulled before: ") + kRoad[i].name);
        bool loginNeededLater = false;
        for (int j = i; j < steps; ++j) {
            loginNeededLater = loginNeededLater || needLogin.count(kRoad[j].run) != 0;
        }
        const int failed = Walk("", i);
        if (loggedIn && loginNeededLater) {
            EXPECT_GE(failed, i) << "the pull was not met";
        } else {
            EXPECT_TRUE(failed == -1 || failed >= i) << failed;
        }
        loggedIn = loggedIn || kRoad[i].run == VerifyPin;
        Restart();
    }
}

}  // namespace
