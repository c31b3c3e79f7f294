// Module life cycle, slots and tokens.
#include <cstring>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

// A plain TEST without the fixture, so no slot, label or PIN has been set up by test code; what it
// sees is what SoftTokenRestoreFirstLoad leaves.
TEST(SoftTokenFirstLoad, ShowsOneTokenWithoutApplication) {
    SoftTokenRestoreFirstLoad();
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    ASSERT_EQ(CKR_OK, C_GetFunctionList(&p11));
    CK_ULONG n = 0;
    // The function list can be fetched before C_Initialize, but its entries refuse to work until
    // then.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSlotList(CK_TRUE, nullptr, &n));
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    CK_SLOT_ID ids[4];
    // n is the capacity on the way in and the number of slots on the way out, so 4 becomes 1.
    n = 4;
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, ids, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(1u, ids[0]);
    CK_TOKEN_INFO info;
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(1, &info));
    // The serial number is a fixed field of 16 characters without a terminating zero, so it is
    // compared by length and not as a C string.
    EXPECT_EQ(0, std::memcmp(info.serialNumber, "0000000000000001", 16));
    AuxFunctionList* aux = nullptr;
    ASSERT_EQ(CKR_OK, C_GetAuxFunctionList(&aux));
    SlotNameRecord rec;
    ASSERT_EQ(CKR_OK, aux->AuxGetSlotName(1, &rec));
    EXPECT_STREQ("SoftToken0", rec.name);
    // The braces make a temporary copy of the field, which EXPECT_EQ can then bind by reference.
    EXPECT_EQ(0u, uint32_t{rec.infoWord});
    CK_ULONG retries = 0;
    EXPECT_EQ(CKR_USER_PIN_NOT_INITIALIZED,
              aux->AuxVerifyPin(1, kPinRefUser, Bytes("x"), 1, &retries));
    SoftTokenReset();
}

TEST_F(SoftTokenTest, InitializeAndFinalizeRules) {
    // The fixture has already initialised the module, so this is the second call.
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, p11->C_Initialize(nullptr));
    CK_SESSION_HANDLE s = Open(false);
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    // The null info pointer is no accident to worry about: the check for initialisation has to
    // come before any check of the arguments.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSessionInfo(s, nullptr));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    CK_SESSION_INFO info;
    // The handle was valid before C_Finalize; initialising again does not bring its session back.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(s, &info));
    EXPECT_EQ(0u, SoftTokenSessionCount(slot));
    // Reset returns to not initialised, and control works either way.
    SoftTokenReset();
    EXPECT_EQ(CK_FALSE, SoftTokenIsInitialized());
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(nullptr));
    // The SoftToken control functions work without C_Initialize, so a test can arrange slots and
    // tokens first.
    CK_SLOT_ID again = SoftTokenAddSlot();
    EXPECT_EQ(CKR_OK, SoftTokenInsertToken(again, nullptr));
}

TEST_F(SoftTokenTest, EveryEntryAnswersBeforeInitialize) {
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    // Every function pointer of the list is filled and refuses before init.
    auto** entries = reinterpret_cast<void**>(&p11->C_Initialize);
    // The list is walked as an array of pointers from C_Initialize to the end of the struct,
    // leaving out the version field in front. This relies on everything after that field being
    // function pointers.
    size_t count = (sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) /
                   sizeof(void*);
    for (size_t i = 0; i < count; ++i) EXPECT_NE(nullptr, entries[i]) << "entry " << i;
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
    // Session 1 and the null data never get looked at, as the missing initialisation is answered
    // first.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_SignUpdate(1, nullptr, 0));
    SlotNameRecord rec;
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, aux->AuxGetSlotName(slot, &rec));
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    // With a valid session and the module initialised, the same call reports that the function is
    // not supported and not that its arguments are bad.
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11->C_SignUpdate(Open(false), nullptr, 0));
    // The legacy entries of parallel functions answer as PKCS#11 has them.
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, p11->C_GetFunctionStatus(Open(false)));
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, p11->C_CancelFunction(Open(false)));
}

TEST_F(SoftTokenTest, SlotListLengthQueryAndPresence) {
    // The fixture's slot holds a token and this one does not, so the list has 2 entries in full
    // and 1 when only slots with a token are asked for.
    CK_SLOT_ID empty = SoftTokenAddSlot();
    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &n));
    EXPECT_EQ(1u, n);
    CK_SLOT_ID ids[2] = {0, 0};
    n = 1;
    // The call fails but still stores the required count, so n is 2 and the next call can use it
    // unchanged as its capacity.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11->C_GetSlotList(CK_FALSE, ids, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_FALSE, ids, &n));
    EXPECT_EQ(slot, ids[0]);
    EXPECT_EQ(empty, ids[1]);
    CK_SLOT_INFO si;
    ASSERT_EQ(CKR_OK, p11->C_GetSlotInfo(empty, &si));
    // An empty slot can still be described; only the question about its token fails. A slot number
    // that does not exist gives a third answer, CKR_SLOT_ID_INVALID.
    EXPECT_EQ(0u, si.flags & CKF_TOKEN_PRESENT);
    CK_TOKEN_INFO ti;
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, p11->C_GetTokenInfo(empty, &ti));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11->C_GetTokenInfo(99, &ti));
}

TEST_F(SoftTokenTest, TokenInfoIsBlankPadded) {
    CK_TOKEN_INFO info;
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(slot, &info));
    // The label fills 7 + 25 = 32 characters and the serial number 4 + 12 = 16. Neither field is
    // zero-terminated, so the strings are built with explicit lengths.
    EXPECT_EQ(std::string("Label A") + std::string(25, ' '),
              std::string(reinterpret_cast<char*>(info.label), 32));
    EXPECT_EQ(std::string("SN-A") + std::string(12, ' '),
              std::string(reinterpret_cast<char*>(info.serialNumber), 16));
}

TEST_F(SoftTokenTest, RemovingTheTokenEndsItsSessions) {
    CK_SESSION_HANDLE s = Open(true);
    CK_OBJECT_HANDLE o;
    // This is a token object, so it would outlive its session. Its absence at the end is therefore
    // due to removing the token and not to the session ending.
    ASSERT_EQ(CKR_OK, CreateData(s, "kept", true, false, &o));
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(s, &info));
    CK_SESSION_HANDLE h;
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT,
              p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    // Five is the capacity offered; the 0 that comes back with CKR_OK shows that an empty list is
    // not an error.
    CK_ULONG n = 5;
    CK_SLOT_ID ids[5];
    ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, ids, &n));
    EXPECT_EQ(0u, n);
    // A token inserted again is fresh.
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot, nullptr));
    EXPECT_EQ(0u, SoftTokenObjectCount(slot));
}

TEST_F(SoftTokenTest, AReinsertedTokenKeepsItsObjectsButNotItsSessions) {
    CK_SESSION_HANDLE s = Open(true);
    ASSERT_EQ(CKR_OK, LoginUser(s));
    CK_OBJECT_HANDLE kept = 0, gone = 0;
    // The first object is a private one on the token, the second a public one that belongs to the
    // session. Reinserting keeps the first and ends the second with its session.
    ASSERT_EQ(CKR_OK, CreateData(s, "kept", true, true, &kept));
    ASSERT_EQ(CKR_OK, CreateData(s, "gone", false, false, &gone));
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(s, &info));
    CK_SESSION_HANDLE t = Open(true);
    EXPECT_NE(s, t) << "a handle of the old sessions is never used again";
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(t, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state) << "the login ended with the sessions";
    EXPECT_TRUE(FindByLabel(t, "kept").empty()) << "private, and nobody is logged in";
    ASSERT_EQ(CKR_OK, LoginUser(t));
    // The search finds the object under the same handle it had before the token was reinserted, so
    // object handles survive while session handles do not.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{kept}, FindByLabel(t, "kept"));
    EXPECT_TRUE(FindByLabel(t, "gone").empty());
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, SoftTokenReinsertToken(SoftTokenAddSlot()));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SoftTokenReinsertToken(0x999));
}

TEST_F(SoftTokenTest, GenerateRandomFillsTheBuffer) {
    CK_SESSION_HANDLE s = Open(false);
    CK_BYTE a[32] = {0}, b[32] = {0};
    ASSERT_EQ(CKR_OK, p11->C_GenerateRandom(s, a, sizeof(a)));
    ASSERT_EQ(CKR_OK, p11->C_GenerateRandom(s, b, sizeof(b)));
    // Two independent 32-byte outputs agree by chance once in 2^256, so equal buffers would mean
    // the generator repeats itself or left them zeroed.
    EXPECT_NE(0, std::memcmp(a, b, sizeof(a)));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GenerateRandom(s + 100, a, sizeof(a)));
}

}  // namespace
}  // namespace softtoken_test
