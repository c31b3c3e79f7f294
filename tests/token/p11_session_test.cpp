/*
 * Runs P11Session against a software token: opening and closing, creating and finding objects, and
 * reading attributes in two passes. The fixture adds one token for each test, and the tests open
 * their own sessions on its slot. Failures are armed by entry point name with SoftTokenFailNext,
 * and Thrown turns the resulting exception into a number to compare. Tests that count module calls
 * rely on the journal being cleared after their preparations, so that only the calls under test
 * are in it.
 */
#include "token/p11_session.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/soft_token_test.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_binding.h"

namespace {

// The value a call throws; 0 when it does not throw.
template <class F>
unsigned long Thrown(F&& f) {
    try {
        // Only CkException is turned into a number; an exception of another type leaves this
        // function and fails the test.
        f();
    } catch (const CkException& e) {
        return GetCkErrNo(e);
    }
    // Equals CKR_OK, so a call that returns normally can't be mistaken for one that threw a
    // failure code.
    return 0;
}

class P11SessionTest : public SoftTokenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SoftTokenTest::SetUp());
        slot_ = AddToken("Token A");
        SoftTokenClearJournal();
    }

    // A session object of class data with this label (and value, if given).
    CK_OBJECT_HANDLE CreateData(P11Session& session, const std::string& label,
                                const std::string& value = "") {
        AttrTemplate t;
        t.AddULong(CKA_CLASS, CKO_DATA);
        t.AddLabel(label);
        // An empty value leaves CKA_VALUE out of the template altogether. The length comes from
        // size(), so zero bytes inside a value are kept.
        if (!value.empty()) {
            t.Add(CKA_VALUE, value.data(), value.size());
        }
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        session.CreateObject(t, &object);
        return object;
    }

    std::vector<CK_OBJECT_HANDLE> FindByLabel(P11Session& session, const std::string& label) {
        AttrTemplate t;
        t.AddLabel(label);
        // The made-up handle must disappear: a search that appended or left the list alone would
        // return it, and the checks for an empty or exact result would fail.
        std::vector<CK_OBJECT_HANDLE> found{12345};
        session.FindObjects(t, found);
        return found;
    }

    CK_SLOT_ID slot_ = 0;
};

TEST_F(P11SessionTest, OpensReadOnlyOrReadWriteOnItsSlot) {
    for (bool readOnly : {true, false}) {
        P11Session session(slot_, readOnly);
        EXPECT_EQ(slot_, session.SlotId());
        CK_SESSION_INFO info{};
        session.GetSessionInfo(&info);
        EXPECT_EQ(slot_, info.slotID);
        // The two modes differ by the read-write bit, 2: read-only gives 4, read-write 4 + 2 = 6.
        EXPECT_EQ(readOnly ? CK_FLAGS{4} : CK_FLAGS{6}, info.flags);
    }
}

TEST_F(P11SessionTest, DestructorClosesTheSession) {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    {
        P11Session session(slot_, true);
        // Copied out because the handle is needed after the object is gone, to ask the module
        // about it directly.
        handle = session.Handle();
        EXPECT_EQ(1u, SoftTokenSessionCount(slot_));
    }
    EXPECT_EQ(0u, SoftTokenSessionCount(slot_));
    EXPECT_EQ(1u, CountJournal("C_CloseSession"));
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, GetP11FunctionList()->C_GetSessionInfo(handle, &info));
}

TEST_F(P11SessionTest, DestructorIgnoresASessionTheModuleEnded) {
    auto session = std::make_unique<P11Session>(slot_, true);
    // Removing the token ends the session on the module's side while the P11Session still holds
    // its handle.
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
    session.reset();  // C_CloseSession fails; nothing escapes
    EXPECT_EQ(1u, CountJournal("C_CloseSession"));
}

TEST_F(P11SessionTest, ModuleFailuresAreThrownUnchanged) {
    SoftTokenFailNext("C_OpenSession", CKR_DEVICE_ERROR);
    // The armed failure is used up by this open, so the error on the next line comes from the
    // unknown slot.
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { P11Session session(slot_, true); }));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, Thrown([&] { P11Session session(slot_ + 100, true); }));

    P11Session session(slot_, false);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Thrown([&] { session.DestroyObject(0x7777); }));
    // With bit 31 set, the code also shows that it is not narrowed to a signed 32-bit value on the
    // way, which would come back as a different number where long has 64 bits.
    SoftTokenFailNext("C_GenerateRandom", 0x80001234);
    CK_BYTE random[8];
    EXPECT_EQ(0x80001234UL, Thrown([&] { session.GenerateRandom(random, sizeof(random)); }));
}

TEST_F(P11SessionTest, FindObjectsReturnsAtMostTheFirstHundred) {
    P11Session session(slot_, false);
    std::vector<CK_OBJECT_HANDLE> created;
    for (int i = 0; i < 150; ++i) {
        created.push_back(CreateData(session, "many"));
    }
    CreateData(session, "other");
    SoftTokenClearJournal();

    const std::vector<CK_OBJECT_HANDLE> found = FindByLabel(session, "many");
    ASSERT_EQ(100u, found.size());
    // The handles must be the first 100 in creation order, not just any 100 of the 150 matches.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(created.begin(), created.begin() + 100), found);
    // Asked once, and the search is ended.
    EXPECT_EQ((std::vector<std::string>{"C_FindObjectsInit", "C_FindObjects",
                                        "C_FindObjectsFinal"}),
              SoftTokenJournal());
}

TEST_F(P11SessionTest, FindObjectsWithoutMatchEmptiesTheList) {
    P11Session session(slot_, false);
    CreateData(session, "one");
    EXPECT_TRUE(FindByLabel(session, "none").empty());
    EXPECT_EQ(1u, FindByLabel(session, "one").size());
}

TEST_F(P11SessionTest, FailedSearchLeavesListEmptyAndSessionUsable) {
    P11Session session(slot_, false);
    const CK_OBJECT_HANDLE object = CreateData(session, "x");

    for (const char* entry : {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}) {
        SCOPED_TRACE(entry);
        SoftTokenFailNext(entry, CKR_DEVICE_ERROR);
        std::vector<CK_OBJECT_HANDLE> found{1, 2, 3};
        AttrTemplate t;
        t.AddLabel("x");
        // The list goes in with three entries, so finding it empty afterwards proves that a
        // failing search clears it too.
        EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { session.FindObjects(t, found); }));
        EXPECT_TRUE(found.empty());
        if (std::string(entry) != "C_FindObjectsFinal") {
            // The next search on the same session works: a failed
            // C_FindObjects still ended the search.
            EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{object}, FindByLabel(session, "x"));
        }
    }
}

TEST_F(P11SessionTest, TwoPassReadFetchesLengthsThenValues) {
    P11Session session(slot_, false);
    // The explicit length 4 matters: the value starts with a zero byte, so a plain literal would
    // become an empty string and CreateData would store no value.
    const CK_OBJECT_HANDLE object = CreateData(session, "label", std::string("\x00\x01\x02\x03", 4));
    SoftTokenClearJournal();

    AttrTemplate t;
    // A null pointer with length 0 names an attribute to read; ReadAttributes supplies the buffers
    // once the lengths are known.
    t.Add(CKA_VALUE, nullptr, 0);
    t.Add(CKA_LABEL, nullptr, 0);
    t.Add(CKA_CLASS, nullptr, 0);
    session.ReadAttributes(object, t);

    // One call for the lengths and one for the values, however many attributes the template holds:
    // here three.
    EXPECT_EQ(2u, CountJournal("C_GetAttributeValue"));
    ASSERT_EQ(4u, t.GetValueLength(CKA_VALUE));
    EXPECT_EQ(0, std::memcmp("\x00\x01\x02\x03", t.GetValue(CKA_VALUE), 4));
    ASSERT_EQ(5u, t.GetValueLength(CKA_LABEL));
    EXPECT_EQ(0, std::memcmp("label", t.GetValue(CKA_LABEL), 5));
    ASSERT_EQ(sizeof(CK_ULONG), t.GetValueLength(CKA_CLASS));
    // CKO_DATA is 0, so starting from all ones keeps an uncopied value from passing the check.
    CK_ULONG cls = ~0UL;
    std::memcpy(&cls, t.GetValue(CKA_CLASS), sizeof(cls));
    EXPECT_EQ(CKO_DATA, cls);
}

TEST_F(P11SessionTest, TwoPassReadStopsAtAFailure) {
    P11Session session(slot_, false);
    const CK_OBJECT_HANDLE object = CreateData(session, "label", "v");
    SoftTokenClearJournal();

    AttrTemplate t;
    t.Add(CKA_VALUE, nullptr, 0);
    SoftTokenFailNext("C_GetAttributeValue", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { session.ReadAttributes(object, t); }));
    // A count of one shows that the second pass is not tried after the first has failed.
    EXPECT_EQ(1u, CountJournal("C_GetAttributeValue"));

    // An attribute the object lacks fails the first pass with the module's value.
    AttrTemplate absent;
    // The modulus belongs to RSA keys, so a data object doesn't have it.
    absent.Add(CKA_MODULUS, nullptr, 0);
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, Thrown([&] { session.ReadAttributes(object, absent); }));
}

}  // namespace
