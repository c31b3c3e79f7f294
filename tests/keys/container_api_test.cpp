// The exported container functions through the whole library against the
// software token.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;

// The SKF functions take a non-const char pointer, hence the cast. The pointer is valid only as
// long as the string behind it: in a call such as SKF_CreateContainer(app_, Name("Box"), &none)
// the temporary string lives until the call has returned, but a stored result would dangle.
char* Name(const std::string& s) { return const_cast<char*>(s.c_str()); }

TEST_F(ContainerApiTest, EnumContainerSizesAndBuffers) {
    char buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    ULONG size = sizeof(buffer);
    // No containers: size 0, the buffer keeps its bytes.
    EXPECT_EQ(SAR_OK, SKF_EnumContainer(app_, buffer, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ('x', buffer[0]);

    Create("C1");
    // With a null buffer the size is output only, so starting from 0 is no error.
    size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumContainer(app_, nullptr, &size));
    // The list is each name with its NUL and one more NUL at the end: 2 + 1 + 1 = 4 for "C1".
    EXPECT_EQ(4u, size);
    // One byte less than needed. The call must report the needed 4 and leave the buffer alone, not
    // write a cut list.
    size = 3;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_EnumContainer(app_, buffer, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ('x', buffer[0]);
    size = sizeof(buffer);
    EXPECT_EQ(SAR_OK, SKF_EnumContainer(app_, buffer, &size));
    EXPECT_EQ(4u, size);
    // Four bytes of list and six untouched 'x' make up the ten: nothing is written past the
    // reported size, though the caller offered more room.
    EXPECT_EQ(0, std::memcmp(buffer, "C1\0\0xxxxxx", sizeof(buffer)));
}

TEST_F(ContainerApiTest, EnumContainerListsWhatIsOnTheToken) {
    // Never opened in this process, and with both a data object and keys.
    objects_->DataObject("A");
    // The data object "A" and this key label lead to the same name, which must appear once. In
    // "C&&SM2Key1" below only one ampersand belongs to the suffix, so the name keeps the other.
    objects_->Sm2KeyPair("A&RSAKey1");
    objects_->Sm2KeyPair("BSM2Key2");
    objects_->Sm2KeyPair("C&&SM2Key1");
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C&"}), EnumNames());
}

TEST_F(ContainerApiTest, EmptyNameOfOtherSoftwareIsNotListed) {
    // What an empty name made as a data object: a label of one NUL byte. It
    // would begin the list with two NULs, so that every reader sees none.
    objects_->DataObject(std::string(1, '\0'));
    Create("Z");
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumContainer(app_, nullptr, &size));
    std::vector<char> buffer(size);
    ASSERT_EQ(SAR_OK, SKF_EnumContainer(app_, buffer.data(), &size));
    // Three bytes are the name Z alone with its two NULs. A listed empty name would add a NUL of
    // its own and make the size 4.
    const char expected[] = {'Z', '\0', '\0'};
    ASSERT_EQ(sizeof(expected), size);
    EXPECT_EQ(0, std::memcmp(expected, buffer.data(), size));
}

TEST_F(ContainerApiTest, CreateOpenAndHandles) {
    HCONTAINER created = Create("Box");
    // Preset to a value that is no container type, so that the 0 below must have been written by
    // the call.
    ULONG type = 9;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(created, &type));
    EXPECT_EQ(0u, type);
    // A marker that is never used as a handle. It shows that a failed call leaves the caller's
    // output as it was.
    HCONTAINER none = reinterpret_cast<HCONTAINER>(0x1);
    EXPECT_EQ(0x80005001u, SKF_CreateContainer(app_, Name("Box"), &none));
    EXPECT_EQ(reinterpret_cast<HCONTAINER>(0x1), none);

    // The journal is cleared here so that the count below covers the two opens and not the
    // creation above.
    SoftTokenClearJournal();
    HCONTAINER a = Open("Box");
    HCONTAINER b = Open("Box");
    // Two opens of one name give two handles, so closing one must leave the other usable, as the
    // calls on b below check.
    EXPECT_NE(a, b);
    EXPECT_NE(a, created);
    // A registered name is taken without asking the token for the container.
    EXPECT_EQ(0u, CountJournal("C_FindObjectsInit"));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(a));
    // The vector holds created, a and b in that order, so index 1 is a. TearDown closes whatever
    // is left in it, and a is already closed.
    containers_.erase(containers_.begin() + 1);
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(b, &type));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(nullptr));
}

TEST_F(ContainerApiTest, ContainersOfOtherSoftware) {
    objects_->DataObject("Theirs");
    HCONTAINER c = reinterpret_cast<HCONTAINER>(0x1);
    // Creation looks at the token and not just at names this process knows: the data object was
    // written through the test's own session.
    EXPECT_EQ(0x80005001u, SKF_CreateContainer(app_, Name("Theirs"), &c));
    Open("Theirs");
    EXPECT_EQ(0x80005000u, SKF_OpenContainer(app_, Name("Missing"), &c));
    EXPECT_EQ(reinterpret_cast<HCONTAINER>(0x1), c);
    EXPECT_EQ(0x80005000u, SKF_DeleteContainer(app_, Name("Missing")));
}

TEST_F(ContainerApiTest, KeysFollowTheLabelFormFoundOnTheToken) {
    // The key pairs below have private objects, which PKCS#11 lets only a logged-in user create.
    // The login made through the library also covers the test's own session, since PKCS#11 shares
    // login state among an application's sessions with a token.
    Login();
    objects_->Sm2KeyPair("Amp&SM2Key1", true);
    objects_->Sm2KeyPair("PlainSM2Key1", true);
    HCONTAINER amp = Open("Amp");
    HCONTAINER plain = Open("Plain");
    ECCPUBLICKEYBLOB blob;
    // Both containers hold only an encryption key, suffix 1. The new signing key gets suffix 2 and
    // must copy the form, with or without "&", of the label already there.
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(amp, 0, &blob));
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(plain, 0, &blob));
    EXPECT_EQ(1u, objects_->Find(CKO_PUBLIC_KEY, "Amp&SM2Key2").size());
    EXPECT_EQ(1u, objects_->Find(CKO_PUBLIC_KEY, "PlainSM2Key2").size());
    EXPECT_TRUE(objects_->Find(CKO_PUBLIC_KEY, "AmpSM2Key2").empty());
}

TEST_F(ContainerApiTest, DeleteKeysMadeByOtherSoftware) {
    Login();
    objects_->Sm2KeyPair("KeysSM2Key2", true);
    objects_->Sm2KeyPair("KeysSM2Key1", true);
    objects_->Certificate("KeysCert2");
    objects_->DataObject("Kept");
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("Keys")));
    // Two key pairs and a certificate are five objects; all go, although no data object marks this
    // container. Only "Kept" remains.
    EXPECT_EQ(1u, SoftTokenTokenObjectCount(slot_));
    EXPECT_EQ((std::vector<std::string>{"Kept"}), EnumNames());
}

TEST_F(ContainerApiTest, DeleteWithoutLoginDestroysNothing) {
    Login();
    HCONTAINER c = Create("K");
    ECCPUBLICKEYBLOB blob;
    ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
    Logout();
    // Taken before the attempt, because a delete that removed the public objects and then failed
    // on the private key would leave half a container.
    const std::size_t before = SoftTokenTokenObjectCount(slot_);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_DeleteContainer(app_, Name("K")));
    EXPECT_EQ(before, SoftTokenTokenObjectCount(slot_));
    // Still registered: the handle still reaches it.
    ULONG type = 0;
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(2u, type);

    Login();
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("K")));
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
    // The handle stays allocated and fails until the name comes back.
    EXPECT_EQ(0x80005000u, SKF_GetContainerType(c, &type));
    // The old handle reaches the new container of the same name. Its type is 0 again, as the SM2
    // type went with the deleted one.
    Create("K");
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(0u, type);
}

TEST_F(ContainerApiTest, TypeIsFixedByTheFirstKeyRequest) {
    HCONTAINER c = Create("T");
    ECCPUBLICKEYBLOB blob;
    // Not logged in: the generation fails, the container is SM2 from now on.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_GenECCKeyPair(c, 0, &blob));
    ULONG type = 0;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(2u, type);
    RSAPUBLICKEYBLOB rsa;
    // 0x63 is CKR_KEY_TYPE_INCONSISTENT, passed through as a PKCS#11 code.
    EXPECT_EQ(0x63u, SKF_GenRSAKeyPair(c, 1024, &rsa));
}

TEST_F(ContainerApiTest, RemovedDeviceAndNewDevice) {
    HCONTAINER c = Create("R");
    ULONG type = 0;
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
    // Enumerating again lets the library notice the removal; the same is done after the insertion
    // below.
    Enumerate();
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_GetContainerType(c, &type));
    // Name, label and serial number equal those of the first token, so the old handle must fail
    // even though the device looks the same from outside.
    const SoftTokenSpec spec{container_test::kDeviceName, container_test::kAppLabel,
                             "0000000000000007", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot_, &spec));
    Enumerate();
    // A new Device: the container must be opened again (the fresh token has
    // none either).
    EXPECT_EQ(0x80005000u, SKF_GetContainerType(c, &type));
}

TEST_F(ContainerApiTest, NullAndWrongHandles) {
    HCONTAINER c = Create("H");
    HCONTAINER out = nullptr;
    ULONG size = 0;
    const ULONG bad = SAR_INVALIDPARAMERR;
    // Cleared after the container is made, so that the empty journal at the end proves that these
    // calls are refused before the token is asked.
    SoftTokenClearJournal();
    EXPECT_EQ(bad, SKF_CreateContainer(nullptr, Name("X"), &out));
    EXPECT_EQ(bad, SKF_CreateContainer(app_, nullptr, &out));
    EXPECT_EQ(bad, SKF_CreateContainer(app_, Name("X"), nullptr));
    EXPECT_EQ(bad, SKF_OpenContainer(nullptr, Name("H"), &out));
    EXPECT_EQ(bad, SKF_OpenContainer(app_, nullptr, &out));
    EXPECT_EQ(bad, SKF_OpenContainer(app_, Name("H"), nullptr));
    EXPECT_EQ(bad, SKF_DeleteContainer(nullptr, Name("H")));
    EXPECT_EQ(bad, SKF_DeleteContainer(app_, nullptr));
    EXPECT_EQ(bad, SKF_EnumContainer(nullptr, nullptr, &size));
    EXPECT_EQ(bad, SKF_EnumContainer(app_, nullptr, nullptr));
    EXPECT_EQ(bad, SKF_GetContainerType(nullptr, &size));
    EXPECT_EQ(bad, SKF_GetContainerType(c, nullptr));
    // Handles of the wrong kind.
    EXPECT_EQ(bad, SKF_GetContainerType(app_, &size));
    EXPECT_EQ(bad, SKF_GetContainerType(device_, &size));
    EXPECT_EQ(bad, SKF_CreateContainer(c, Name("X"), &out));
    EXPECT_EQ(bad, SKF_EnumContainer(device_, nullptr, &size));
    // One check for all the calls above that were given this output: none of them stored a handle.
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(SoftTokenJournal().empty());
}

}  // namespace
