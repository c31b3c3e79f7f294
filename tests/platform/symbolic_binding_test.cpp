// libskf.so binds its own references to its own definitions, so that a host
// that defines functions of the same names (some crypto toolkits export SKF_
// wrappers of their own) never has the library's calls resolve into it.
#include <gtest/gtest.h>

#include "tests/platform/binary_image.h"

namespace {

TEST(SymbolicBinding, LibraryBindsItsOwnReferencesToItself) {
#if defined(_WIN32)
    GTEST_SKIP() << "a DLL's calls of its own functions are bound when it is linked";
#else
    bool symbolic = false;
    ASSERT_NO_FATAL_FAILURE(binary_image::ReadSymbolicFlag(SKF_LIBRARY_PATH, symbolic));
    EXPECT_TRUE(symbolic) << "libskf.so is not linked with -Bsymbolic";
#endif
}

}  // namespace
