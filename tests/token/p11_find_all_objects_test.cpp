// P11Session::FindAllObjects against FindObjects: every match, however many
// one C_FindObjects call can hand back, and failures that end the search.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/soft_token_test.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/p11_session.h"

namespace {

class FindAllObjectsTest : public SoftTokenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SoftTokenTest::SetUp());
        session_ = std::make_unique<P11Session>(AddToken("Token A"), false);
    }
    // Ends the session here instead of leaving it to the fixture's destructor.
    void TearDown() override { session_.reset(); }

    // Gives each object the same label, so one search by "D" must return exactly count handles.
    void CreateData(CK_ULONG count) {
        for (CK_ULONG i = 0; i < count; ++i) {
            AttrTemplate t;
            t.AddULong(CKA_CLASS, CKO_DATA);
            t.AddLabel("D");
            CK_OBJECT_HANDLE object = 0;
            session_->CreateObject(t, &object);
        }
    }

    std::unique_ptr<P11Session> session_;
};

TEST_F(FindAllObjectsTest, EveryMatchWhileFindObjectsStopsAtOneCall) {
    // Two full batches and a partial one: with a limit of 100 this makes 250, so the search must
    // fetch at least three times.
    const CK_ULONG created = 2 * P11Session::kMaxFoundObjects + 50;
    CreateData(created);
    AttrTemplate search;
    search.AddLabel("D");
    // The stale entry shows whether the list is replaced: appending would give created + 1
    // handles.
    std::vector<CK_OBJECT_HANDLE> all{7};
    session_->FindAllObjects(search, all);
    EXPECT_EQ(created, all.size());
    std::vector<CK_OBJECT_HANDLE> one;
    session_->FindObjects(search, one);
    EXPECT_EQ(P11Session::kMaxFoundObjects, one.size());

    AttrTemplate none;
    none.AddLabel("none");
    // Reuses the list still filled by the first search, so an empty result proves that old handles
    // are dropped.
    session_->FindAllObjects(none, all);
    EXPECT_TRUE(all.empty());
}

TEST_F(FindAllObjectsTest, FailureIsThrownAndTheSearchEnded) {
    CreateData(3);
    AttrTemplate search;
    search.AddLabel("D");
    std::vector<CK_OBJECT_HANDLE> all{7};
    // C_FindObjectsFinal has to stay last, because the search it leaves active would get in the
    // way of any later round.
    for (const char* entry : {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}) {
        SoftTokenFailNext(entry, CKR_DEVICE_ERROR);
        try {
            session_->FindAllObjects(search, all);
            ADD_FAILURE() << entry;
        } catch (const CkException& e) {
            EXPECT_EQ(CKR_DEVICE_ERROR, GetCkErrNo(e)) << entry;
        }
        // The list was not empty before the call: it held the 7 in the first round and the three
        // handles of the previous retry afterwards.
        EXPECT_TRUE(all.empty()) << entry;
        // A failed C_FindObjectsFinal leaves the module's search active; the
        // other two leave the session ready for the next search.
        if (std::string(entry) != "C_FindObjectsFinal") {
            session_->FindAllObjects(search, all);
            EXPECT_EQ(3u, all.size()) << entry;
        }
    }
}

}  // namespace
