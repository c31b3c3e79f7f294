// SKF_CreateApplication, SKF_EnumApplication, SKF_OpenApplication and the
// shared close, against the software token.
#include <cstring>
#include <string>

#include "device/handles.h"
#include "tests/device/device_api_fixture.h"
#include "tests/support/soft_token_test.h"
#include "token/module_binding.h"

namespace {

// The SKF functions take char* even for input. The pointer is good only as long as s: a temporary
// made in the argument list lives until the call has returned, but the result must not be kept
// beyond that.
char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Each test starts with one token, "Tok", whose label is "Label", already connected as dev_. That
// label counts as the token's one application until a test creates another.
class ApplicationFunctions : public DeviceApiTest {
protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        slot_ = AddToken("Tok", "Label");
        EnumDev();
        dev_ = Connect("Tok");
    }

    // SKF_CreateApplication; the handle, if any, is closed at TearDown.
    ULONG Create(const std::string& name, const std::string& adminPin, DWORD adminRetry,
                 const std::string& userPin, DWORD userRetry, HAPPLICATION* out = nullptr) {
        HAPPLICATION app = nullptr;
        const ULONG rc = SKF_CreateApplication(dev_, Str(name), Str(adminPin), adminRetry,
                                               Str(userPin), userRetry, 0xFFFFFFFF, &app);
        if (app != nullptr) {
            apps_.push_back(app);
        }
        // On failure the caller's variable receives the null that app started with.
        if (out != nullptr) {
            *out = app;
        }
        return rc;
    }

    AppInitRecord LastRecord() {
        AppInitRecord record;
        // Cleared first, so a failed read leaves zeros to compare and not indeterminate bytes.
        std::memset(&record, 0, sizeof(record));
        EXPECT_EQ(CKR_OK, SoftTokenLastAppInitRecord(slot_, &record, sizeof(record)));
        return record;
    }

    CK_SLOT_ID slot_ = 0;
    DEVHANDLE dev_ = nullptr;
};

TEST_F(ApplicationFunctions, CreateBuildsTheRecordTheTokenReceives) {
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, Create("MyApp", "ad", 10, "1234567890abcdef", 266, &app));
    ASSERT_NE(nullptr, app);
    const AppInitRecord r = LastRecord();
    // The initialiser sets two bytes and the language zeroes the other 14, which gives the
    // expected padding.
    const uint8_t padded[16] = {'a', 'd'};
    EXPECT_EQ(0, std::memcmp(padded, r.adminPin, 16)) << "a short PIN is padded with zeros";
    EXPECT_EQ(2u, static_cast<uint32_t>(r.adminPinLen));
    EXPECT_EQ(10, r.adminPinRetry);
    EXPECT_EQ(0, std::memcmp("1234567890abcdef", r.userPin, 16)) << "16 bytes, no NUL";
    EXPECT_EQ(16u, static_cast<uint32_t>(r.userPinLen));
    // 266 is 0x10A, so one byte keeps 0x0A, which is 10.
    EXPECT_EQ(10, r.userPinRetry) << "the low 8 bits of 266";
    EXPECT_EQ(std::string("MyApp") + std::string(27, ' '), std::string(r.label, 32));

    // The token took the label: the application is now listed and opened by it.
    char name[64];
    // On input size is the room in the buffer, on output the bytes used: five letters, the NUL
    // that ends the name and one more that ends the list make 7.
    ULONG size = sizeof(name);
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, name, &size));
    EXPECT_EQ(7u, size);
    EXPECT_EQ(0, std::memcmp("MyApp\0\0", name, 7));
    EXPECT_EQ("MyApp", CopyHandleName(app));

    // The PINs work as given.
    ULONG retries = 0;
    // The user PIN fills all 16 bytes of its field with no terminator, so a correct check shows
    // that the token goes by the stored length.
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, USER_TYPE, Str("1234567890abcdef"), &retries));
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(app, ADMIN_TYPE, Str("ad"), &retries));
}

// The upper edge of what is accepted: 32 bytes of name and 16 of each PIN. ApplicationLimits
// covers one byte more of each.
TEST_F(ApplicationFunctions, LongestNameAndPinsFitTheRecord) {
    const std::string name32(32, 'N');
    ASSERT_EQ(SAR_OK, Create(name32, std::string(16, 'a'), 3, std::string(16, 'u'), 5));
    const AppInitRecord r = LastRecord();
    EXPECT_EQ(name32, std::string(r.label, 32)) << "a 32-byte name leaves no blank";
    EXPECT_EQ(16u, static_cast<uint32_t>(r.adminPinLen));
}

// Holds lengths only; the test builds the strings from them. A length of 0 means an empty string,
// not a null pointer.
struct LimitCase {
    std::size_t nameLength;
    std::size_t adminLength;
    std::size_t userLength;
    ULONG expected;
};

class ApplicationLimits : public ApplicationFunctions,
                          public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ApplicationLimits, AreRefusedBeforeTheDeviceIsLookedUp) {
    const LimitCase c = GetParam();
    DEVINFO info;
    // A creation that gets as far as the token drops the Device, so one must exist beforehand for
    // the last check to mean anything.
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev_, &info));  // makes the Device
    ASSERT_TRUE(HasDevice(slot_));
    // Cleared after SKF_GetDevInfo, whose own module calls would otherwise be counted.
    SoftTokenClearJournal();
    // A marker value that is never dereferenced. Finding it unchanged shows that the output was
    // not written, which a null start value could not tell apart from a written null.
    HAPPLICATION app = reinterpret_cast<HAPPLICATION>(0x1);
    EXPECT_EQ(c.expected, SKF_CreateApplication(dev_, Str(std::string(c.nameLength, 'n')),
                                                Str(std::string(c.adminLength, 'a')), 3,
                                                Str(std::string(c.userLength, 'u')), 3, 0, &app));
    EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x1), app);
    EXPECT_EQ(0u, SoftTokenJournalSize()) << "nothing reached the module";
    EXPECT_TRUE(HasDevice(slot_)) << "the Device stays in the registry";
}

// In the last row both the name and the admin PIN are too long, and the PIN error is expected: PIN
// lengths are checked before the name.
INSTANTIATE_TEST_SUITE_P(
    TooLong, ApplicationLimits,
    ::testing::Values(LimitCase{5, 17, 4, SAR_PIN_LEN_RANGE}, LimitCase{5, 4, 17, SAR_PIN_LEN_RANGE},
                      LimitCase{33, 4, 4, SAR_NAMELENERR},
                      LimitCase{40, 20, 4, SAR_PIN_LEN_RANGE}));
// An empty label would be listed as no application at all.
INSTANTIATE_TEST_SUITE_P(
    Empty, ApplicationLimits,
    ::testing::Values(LimitCase{0, 4, 4, SAR_INVALIDPARAMERR},
                      LimitCase{5, 0, 4, SAR_INVALIDPARAMERR},
                      LimitCase{5, 4, 0, SAR_INVALIDPARAMERR},
                      LimitCase{0, 0, 0, SAR_INVALIDPARAMERR}));

// The token keeps its label blank-padded, so such a name would come back as
// another name.
TEST_F(ApplicationFunctions, NamesWithWhiteSpaceAtEitherEndAreRefused) {
    for (const char* name : {"APP ", " APP", "APP\t", "\n", "APP\r"}) {
        SoftTokenClearJournal();
        HAPPLICATION app = reinterpret_cast<HAPPLICATION>(0x1);
        EXPECT_EQ(SAR_APPLICATION_NAME_INVALID,
                  SKF_CreateApplication(dev_, Str(name), Str("a"), 3, Str("u"), 3, 0, &app))
            << '"' << name << '"';
        EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x1), app);
        EXPECT_EQ(0u, SoftTokenJournalSize()) << "nothing reached the module";
    }
    // White space inside a name is kept and allowed; only the two ends matter.
    ASSERT_EQ(SAR_OK, Create("A P", "a", 3, "u", 3));
}

// Other software may pad the label with NULs: the name ends at the first.
TEST_F(ApplicationFunctions, ALabelPaddedWithNulsIsListedAndOpensByItsName) {
    // The second label is built with an explicit length of 7, because a plain C string would stop
    // at the NUL. It holds APP, a NUL, "zz" and one blank, and none of what follows the NUL may
    // show up in the name.
    for (const std::string& label : {std::string("APP"), std::string("APP\0zz  ", 7)}) {
        AppInitRecord record;
        std::memset(&record, 0, sizeof(record));
        std::memcpy(record.label, label.data(), label.size());
        // The record goes straight to the token, since SKF_CreateApplication pads labels with
        // blanks and could not produce these.
        ASSERT_EQ(CKR_OK, GetAuxFunctionList()->AuxCreateApplication(slot_, &record));
        char names[40];
        ULONG size = sizeof(names);
        ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, names, &size));
        EXPECT_EQ(5u, size);
        EXPECT_EQ(0, std::memcmp("APP\0\0", names, 5));
        HAPPLICATION app = nullptr;
        ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev_, Str("APP"), &app));
        EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
    }
}

TEST_F(ApplicationFunctions, CreateRebuildsTheDeviceEvenWhenTheTokenRefuses) {
    DEVINFO info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev_, &info));
    ASSERT_TRUE(HasDevice(slot_));
    // Makes the token itself refuse, so the call passes the argument checks and fails only at the
    // module. CKR_PIN_INVALID then comes back as SAR_PIN_INVALID.
    SoftTokenFailNext("AuxCreateApplication", CKR_PIN_INVALID);
    HAPPLICATION app = reinterpret_cast<HAPPLICATION>(0x1);
    EXPECT_EQ(SAR_PIN_INVALID, SKF_CreateApplication(dev_, Str("A"), Str("a"), 3, Str("u"), 3, 0,
                                                     &app));
    EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x1), app) << "not written on failure";
    EXPECT_FALSE(HasDevice(slot_)) << "a failed creation still destroys the Device";

    ASSERT_EQ(SAR_OK, Create("A", "a", 3, "u", 3));
    // Success leaves no Device either; the next call that needs one builds it, and the journal
    // below shows its sessions being opened.
    EXPECT_FALSE(HasDevice(slot_));
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev_, &info));
    EXPECT_GT(CountJournal("C_OpenSession"), 0u) << "a new Device opens its sessions";
}

// Creating the application after the token was pulled out and put back
// closes the sessions opened since (a session key's), not those the module
// ended, whose numbers it may have handed to other owners.
TEST_F(ApplicationFunctions, CreateClosesOnlyTheSessionsTheModuleStillHolds) {
    DEVINFO info;
    // Makes a Device with sessions of its own. Reinserting the token then ends those in the
    // module, while the Device still remembers their numbers.
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev_, &info));
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
    BYTE key[16] = {};
    HANDLE keyHandle = nullptr;
    // Opens the one session that is live when the application is created, hence the single close
    // expected below.
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(dev_, key, SGD_SMS4_ECB, &keyHandle));
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, Create("A", "a", 3, "u", 3));
    EXPECT_EQ(1u, CountJournal("C_CloseSession"));
    EXPECT_EQ(0u, SoftTokenSessionCount(slot_));
    // The key's session is already gone by now, yet its handle must still be freed without an
    // error.
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(keyHandle));
}

TEST_F(ApplicationFunctions, EnumListsTheLabelAsTheOneName) {
    char name[40];
    std::memset(name, 'x', sizeof(name));
    ULONG size = 0;
    // With a null buffer the call only reports the size needed, whatever size held before; here it
    // was 0.
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, nullptr, &size));
    EXPECT_EQ(7u, size);
    // One byte short of the 7 needed. The call fails but still writes the needed size back, so a
    // caller can allocate and try again.
    size = 6;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_EnumApplication(dev_, name, &size));
    EXPECT_EQ(7u, size);
    EXPECT_EQ('x', name[0]) << "a too-small buffer is untouched";
    size = sizeof(name);
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, name, &size));
    EXPECT_EQ(7u, size);
    // Eight bytes are compared: the seven of the list, and the fill byte after them, which must
    // have survived.
    EXPECT_EQ(0, std::memcmp("Label\0\0x", name, 8));

    ASSERT_EQ(CKR_OK, SoftTokenSetLabel(slot_, ""));
    size = sizeof(name);
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, name, &size));
    // With an empty label the list holds no name, and just its two NULs remain.
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0, std::memcmp("\0\0", name, 2));

    ASSERT_EQ(CKR_OK, SoftTokenSetLabel(slot_, std::string(32, 'L').c_str()));
    size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumApplication(dev_, nullptr, &size));
    // The longest label: 32 letters and the two NULs.
    EXPECT_EQ(34u, size);
}

TEST_F(ApplicationFunctions, OpenNeedsTheExactLabel) {
    // A trailing blank, another case, a shortened name and an empty one: the name is neither
    // trimmed nor matched by prefix.
    for (const char* wrong : {"Label ", "label", "Labe", ""}) {
        HAPPLICATION app = reinterpret_cast<HAPPLICATION>(0x1);
        EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF_OpenApplication(dev_, Str(wrong), &app))
            << "'" << wrong << "'";
        EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x1), app);
    }
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev_, Str("Label"), &app));
    EXPECT_EQ("Label", CopyHandleName(app));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
}

TEST_F(ApplicationFunctions, CloseFreesApplicationAndContainerHandlesAlike) {
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(nullptr));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(nullptr));
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev_, Str("Label"), &app));
    // The container handle is made directly from the application behind app, without an SKF call
    // that would create a container on the token.
    const HCONTAINER container = NewContainerHandle(CheckApplicationHandle(app), "C1");
    EXPECT_EQ("C1", CopyHandleName(container));
    // Either close function frees either kind; the application stays open.
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(container));
    ULONG max = 0;
    ULONG remain = 0;
    // The PINs are set so that SKF_GetPINInfo has something to report. Its success shows that app
    // is still valid after the container handle made from it was closed. The null last argument is
    // accepted.
    ASSERT_EQ(CKR_OK, SoftTokenSetPins(slot_, "a", 4, "u", 4));
    EXPECT_EQ(SAR_OK, SKF_GetPINInfo(app, USER_TYPE, &max, &remain, nullptr));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(app));
    // The device handle stays connected.
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(dev_, &info));
}

TEST_F(ApplicationFunctions, NullArgumentsAreRefused) {
    HAPPLICATION app = nullptr;
    ULONG size = 0;
    // Drops what SetUp recorded, so the final count covers only the refused calls.
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_CreateApplication(nullptr, Str("A"), Str("a"), 1, Str("u"), 1, 0, &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_CreateApplication(dev_, nullptr, Str("a"), 1, Str("u"), 1, 0, &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_CreateApplication(dev_, Str("A"), nullptr, 1, Str("u"), 1, 0, &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_CreateApplication(dev_, Str("A"), Str("a"), 1, nullptr, 1, 0, &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_CreateApplication(dev_, Str("A"), Str("a"), 1, Str("u"), 1, 0, nullptr));
    // The null buffer is not the reason for this refusal, since it is the legal way to ask for the
    // size; the null device handle is.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumApplication(nullptr, nullptr, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumApplication(dev_, nullptr, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(nullptr, Str("Label"), &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(dev_, nullptr, &app));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(dev_, Str("Label"), nullptr));
    // None of the refused calls reached the module, so the arguments are checked before any work
    // on the token.
    EXPECT_EQ(0u, SoftTokenJournalSize());
}

}  // namespace
