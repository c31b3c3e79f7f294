// A fixture for tests that talk to the software token through the library's
// binding: every test starts with an empty module (no slots, empty journal)
// that is initialised, whatever earlier tests in the same process did.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "softtoken/softtoken_control.h"

// Resets the software token to an empty, initialised module with an empty
// journal. The library initialises the module once per process; resetting
// the token undoes that, so the module is initialised again here through the
// library's own function list.
void ResetSoftToken();

// Every entry of the token's journal, in order.
std::vector<std::string> SoftTokenJournal();

// How often the journal holds entry.
std::size_t CountJournal(const std::string& entry);

class SoftTokenTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Adds a slot with a token of that device name and returns its slot id.
    CK_SLOT_ID AddToken(const std::string& deviceName);
};
