/*
 * Throws values through ThrowCkError and reads them back with GetCkErrNo, to pin down how an error
 * code travels in a CkException, also when it is rethrown or caught as one of its base classes.
 */
#include "token/ck_exception.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>

namespace {

unsigned long CarriedBy(unsigned long value) {
    try {
        ThrowCkError(value);
    } catch (const CkException& e) {
        return GetCkErrNo(e);
    }
    ADD_FAILURE() << "ThrowCkError returned";
    return ~0UL;
}

TEST(CkException, CarriesItsValueUnchanged) {
    for (unsigned long value : {0UL, 3UL, 0xA0UL, 0x0A000010UL, 0x80005002UL, 0x801063C3UL,
                                0xFFFFFFFFUL}) {
        EXPECT_EQ(value, CarriedBy(value)) << std::hex << value;
    }
}

TEST(CkException, ValueIsKeptAsUnsigned32Bits) {
    // Bit 32 is dropped: 0x180005002 comes back as 0x80005002. With a 32-bit unsigned long the
    // argument would already be cut before the call, so the test is skipped.
    if (sizeof(unsigned long) <= 4) GTEST_SKIP() << "unsigned long has 32 bits here";
    EXPECT_EQ(0x80005002UL, CarriedBy(static_cast<unsigned long>(0x180005002ULL)));
}

TEST(CkException, RethrowKeepsTheFirstValue) {
    try {
        try {
            ThrowCkError(0x82);
        } catch (const CkException& inner) {
            EXPECT_EQ(0x82UL, GetCkErrNo(inner));
            throw;
        }
    } catch (const std::exception& outer) {
        const auto* e = dynamic_cast<const CkException*>(&outer);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(0x82UL, GetCkErrNo(*e));
    }
}

TEST(CkException, IsCaughtAsBoostException) {
    try {
        ThrowCkError(7);
    } catch (const boost::exception& e) {
        const unsigned long* value = boost::get_error_info<CkErrNoInfo>(e);
        ASSERT_NE(nullptr, value);
        EXPECT_EQ(7UL, *value);
    }
}

}  // namespace

// GetCkErrNo falls back to CKR_GENERAL_ERROR, since a 0 would mean CKR_OK to a caller.
TEST(CkException, OneWithoutAValueDoesNotReadAsSuccess) {
    EXPECT_EQ(static_cast<unsigned long>(CKR_GENERAL_ERROR), GetCkErrNo(CkException()));
}
