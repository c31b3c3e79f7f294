/*
 * Puts the token module into a known state before a test and gives tests a copy of its call
 * journal, which they clear and compare to see which calls the library made.
 */
#include "tests/support/soft_token_test.h"

#include "token/ck_exception.h"
#include "token/module_binding.h"

void ResetSoftToken() {
    CK_FUNCTION_LIST_PTR list = nullptr;
    try {
        list = GetP11FunctionList();
    } catch (const CkException& e) {
        // FAIL returns from this function, so list is not dereferenced while null; SetUp passes
        // the fatal failure on, which keeps the test body from running.
        FAIL() << "the token module cannot be used: 0x" << std::hex << GetCkErrNo(e);
    }
    SoftTokenReset();
    ASSERT_EQ(CKR_OK, list->C_Initialize(nullptr));
    // Comes after C_Initialize so that this call is not left in the journal.
    SoftTokenClearJournal();
}

std::vector<std::string> SoftTokenJournal() {
    std::vector<std::string> entries;
    char buffer[256];
    for (std::size_t i = 0; i < SoftTokenJournalSize(); ++i) {
        SoftTokenJournalEntry(i, buffer, sizeof(buffer));
        entries.emplace_back(buffer);
    }
    return entries;
}

std::size_t CountJournal(const std::string& entry) {
    std::size_t count = 0;
    for (const std::string& e : SoftTokenJournal()) {
        count += (e == entry) ? 1 : 0;
    }
    return count;
}

void SoftTokenTest::SetUp() { ASSERT_NO_FATAL_FAILURE(ResetSoftToken()); }

CK_SLOT_ID SoftTokenTest::AddToken(const std::string& deviceName) {
    const CK_SLOT_ID slot = SoftTokenAddSlot();
    const SoftTokenSpec spec{deviceName.c_str(), "", "0000000000000001", 0, 0};
    EXPECT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
    return slot;
}
