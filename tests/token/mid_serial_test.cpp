// Serial numbers of the token objects and the key-pair factory's refusals.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

#include "tests/token/mid_token_fixture.h"
#include "token/mid_factory.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_serial.h"
#include "token/mid_sm2_key_pair.h"

namespace mid_test {
namespace {

using SerialTest = MidTokenTest;

// The tests here look at numbers, sessions and types, not at cipher text, so the value of the key
// does not matter.
const CK_BYTE kKey16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The first object of a process gets 0x101. When this process has made token
// objects already (all tests run in one process), the check runs again in a
// fresh process of this program that runs only this test.
TEST_F(SerialTest, FirstObjectOfTheProcessIs0x101) {
    // The counter reads 0x100 until the first object draws 0x101. Another value means that an
    // earlier test has used it.
    if (LastMidSerial() != 0x100) {
        // The child runs this test alone, so it finds the counter untouched and goes on to the
        // checks below instead of starting a further process.
        const ProgramResult run = RunProgram(
            SelfProgramPath(), {"--gtest_filter=SerialTest.FirstObjectOfTheProcessIs0x101"});
        // A gtest program exits with 0 when its tests pass; the child's output is attached so that
        // its failure can be read here.
        EXPECT_EQ(0, run.status) << run.output;
        return;
    }
    MidSm2KeyPair first(ck_algo::ALG_SM2, slot_, true, "C", 2, false);
    EXPECT_EQ(0x101u, first.GetId());
    MidSessionKey second(SESSION_KEY_SM4, slot_, kKey16, sizeof(kKey16));
    EXPECT_EQ(0x102u, second.GetId());
}

// An RSA pair, a session key and an SM2 pair are made in turn. If a kind had a counter of its own,
// the numbers would not run on from one to the next.
TEST_F(SerialTest, EveryKindDrawsTheNextNumberFromOneCounter) {
    const uint32_t before = LastMidSerial();
    std::unique_ptr<MidAsymKeyPair> rsa =
        MidFactory::Instance().CreateKeyPair(slot_, ck_algo::ALG_RSA, true, "C", 1, false);
    std::unique_ptr<MidSessionKey> key =
        MidFactory::Instance().CreateSessionKey(slot_, SESSION_KEY_SM4, kKey16, sizeof(kKey16));
    std::unique_ptr<MidAsymKeyPair> sm2 =
        MidFactory::Instance().CreateKeyPair(slot_, ck_algo::ALG_SM2, true, "C", 2, false);
    // The numbers follow the order of creation: if the counter stood at 0x105, the three get
    // 0x106, 0x107 and 0x108.
    EXPECT_EQ(before + 1, rsa->GetId());
    EXPECT_EQ(before + 2, key->GetId());
    EXPECT_EQ(before + 3, sm2->GetId());
    EXPECT_EQ(before + 3, LastMidSerial());
    // The factory returns the base class, so the cast is what shows which concrete pair it built.
    EXPECT_NE(nullptr, dynamic_cast<MidRsaKeyPair*>(rsa.get()));
    EXPECT_NE(nullptr, dynamic_cast<MidSm2KeyPair*>(sm2.get()));
    EXPECT_EQ(ck_algo::ALG_RSA, rsa->GetAlgorithm());
    EXPECT_EQ(SESSION_KEY_SM4, key->GetAlgorithm());
    EXPECT_FALSE(key->GetTokenFlag());
}

// The number is drawn before the session is opened, and a throwing constructor does not give it
// back. Numbers thus stay unique but may have gaps.
TEST_F(SerialTest, AFailedConstructorLosesItsNumber) {
    const uint32_t before = LastMidSerial();
    // Makes the next call of the named module function fail with this code, which ends the
    // constructor at its first session call.
    SoftTokenFailNext("C_OpenSession", CKR_SESSION_COUNT);
    EXPECT_EQ(CKR_SESSION_COUNT, Thrown([&] {
                  MidFactory::Instance().CreateKeyPair(slot_, ck_algo::ALG_SM2, true, "C", 1, false);
              }));
    // A failure after the session was opened loses the number as well.
    SoftTokenFailNext("C_CreateObject", CKR_DEVICE_MEMORY);
    EXPECT_EQ(CKR_DEVICE_MEMORY, Thrown([&] {
                  MidFactory::Instance().CreateSessionKey(slot_, SESSION_KEY_SM4, kKey16,
                                                          sizeof(kKey16));
              }));
    // The two failures took before + 1 and before + 2, so this key gets before + 3. Together with
    // the fixture's own session it accounts for the two sessions counted at the end.
    MidSessionKey next(SESSION_KEY_SM4, slot_, kKey16, sizeof(kKey16));
    EXPECT_EQ(before + 3, next.GetId());
    // Every session the failed objects opened is closed again.
    EXPECT_EQ(2u, SoftTokenSessionCount(slot_));
}

TEST_F(SerialTest, FactoryRefusesOtherAlgorithmsWithoutOpeningASession) {
    // The refusal has to come before a constructor runs: no number is drawn, no module call is
    // made, and the fixture's session stays the only one.
    for (ck_algo::AlgorithmId id : {0x0UL, 0x220UL, 0x232UL, 0x101UL}) {
        SCOPED_TRACE(id);
        const uint32_t before = LastMidSerial();
        // Cleared in each round so that the count of zero covers this one call.
        SoftTokenClearJournal();
        EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, Thrown([&] {
                      MidFactory::Instance().CreateKeyPair(slot_, id, true, "C", 1, false);
                  }));
        EXPECT_EQ(before, LastMidSerial());
        EXPECT_EQ(0u, SoftTokenJournalSize());
        EXPECT_EQ(1u, SoftTokenSessionCount(slot_));
    }
}

TEST_F(SerialTest, EachObjectOwnsOneReadWriteSessionUntilItGoes) {
    {
        // The inner block destroys both objects before the last count, which must be back at the
        // fixture's single session.
        MidRsaKeyPair pair(ck_algo::ALG_RSA, slot_, true, "C", 1, false);
        CK_SESSION_INFO info{};
        pair.Session().GetSessionInfo(&info);
        // PKCS#11 allows token objects to be created only in a read/write session.
        EXPECT_TRUE(info.flags & CKF_RW_SESSION);
        EXPECT_EQ(slot_, pair.GetSlotId());
        MidSessionKey key(SESSION_KEY_SM4, slot_, kKey16, sizeof(kKey16));
        EXPECT_NE(pair.Session().Handle(), key.Session().Handle());
        // One session of the fixture plus one for each of the two objects.
        EXPECT_EQ(3u, SoftTokenSessionCount(slot_));
    }
    EXPECT_EQ(1u, SoftTokenSessionCount(slot_));
}

}  // namespace
}  // namespace mid_test
