// Containers and keys on a token that other software uses too: objects it
// removes or replaces behind the library's back, container names the
// library refuses to create, deletions that leave nothing under the name, and
// listings of more containers than one search hands back. "Other software" is
// a second PKCS#11 session of the test's own on the software token.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/support/soft_token_test.h"
#include "token/attr_template.h"

namespace {

using container_test::ContainerApiTest;

char* Name(const std::string& s) { return const_cast<char*>(s.c_str()); }

const BYTE kDigest[32] = {0x11, 0x22, 0x33, 0x44, 0x55};
BYTE kCertificate[] = {0x30, 0x03, 0x02, 0x01, 0x07};

class SharedTokenTest : public ContainerApiTest {
protected:
    // Generates the signing pair of c and checks that it signs: the token's
    // signature verifies with the public key the library exports.
    void GenerateAndSign(HCONTAINER c, bool rsa) {
        if (rsa) {
            RSAPUBLICKEYBLOB blob{};
            ASSERT_EQ(SAR_OK, SKF_GenRSAKeyPair(c, 1024, &blob));
            BYTE signature[128];
            ULONG length = sizeof(signature);
            ASSERT_EQ(SAR_OK, SKF_RSASignData(c, const_cast<BYTE*>(kDigest), sizeof(kDigest),
                                              signature, &length));
            EXPECT_EQ(SAR_OK, SKF_RSAVerify(device_, &blob, const_cast<BYTE*>(kDigest),
                                            sizeof(kDigest), signature, length));
        } else {
            ECCPUBLICKEYBLOB blob{};
            ASSERT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
            ExpectSm2SignatureVerifies(c, blob);
        }
    }

    void ExpectSm2SignatureVerifies(HCONTAINER c, ECCPUBLICKEYBLOB& blob) {
        ECCSIGNATUREBLOB signature{};
        ASSERT_EQ(SAR_OK,
                  SKF_ECCSignData(c, const_cast<BYTE*>(kDigest), sizeof(kDigest), &signature));
        EXPECT_EQ(SAR_OK, SKF_ECCVerify(device_, &blob, const_cast<BYTE*>(kDigest),
                                        sizeof(kDigest), &signature));
    }

    // Logs in and creates a container with an SM2 signing pair.
    HCONTAINER CreateWithSm2Pair(const std::string& name) {
        Login();
        HCONTAINER c = Create(name);
        ECCPUBLICKEYBLOB blob{};
        EXPECT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
        return c;
    }

    // What other software does: destroys every token object of class and label.
    void DestroyElsewhere(CK_OBJECT_CLASS cls, const std::string& label) {
        const std::vector<CK_OBJECT_HANDLE> found = objects_->Find(cls, label);
        ASSERT_FALSE(found.empty()) << label;
        for (CK_OBJECT_HANDLE h : found) {
            own_->DestroyObject(h);
        }
    }

    std::size_t Count(CK_OBJECT_CLASS cls, const std::string& label) {
        return objects_->Find(cls, label).size();
    }
};

// ---- objects that other software removed or replaced --------------------------------

struct RemovedObject {
    const char* name;
    bool rsa;
    CK_OBJECT_CLASS cls;
    const char* suffix;
};

class RemovedKeyObjectTest : public SharedTokenTest,
                             public ::testing::WithParamInterface<RemovedObject> {};

// A key pair whose object was destroyed elsewhere is generated anew, and the
// new pair is the only one under its label.
TEST_P(RemovedKeyObjectTest, GenerationGoesOn) {
    const RemovedObject& p = GetParam();
    Login();
    HCONTAINER c = Create("G");
    ASSERT_NO_FATAL_FAILURE(GenerateAndSign(c, p.rsa));
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, TRUE, kCertificate, sizeof(kCertificate)));
    DestroyElsewhere(p.cls, std::string("G") + p.suffix);

    ASSERT_NO_FATAL_FAILURE(GenerateAndSign(c, p.rsa));
    const std::string keyLabel = p.rsa ? "GRSAKey2" : "GSM2Key2";
    EXPECT_EQ(1u, Count(CKO_PUBLIC_KEY, keyLabel));
    EXPECT_EQ(1u, Count(CKO_PRIVATE_KEY, keyLabel));
    EXPECT_EQ(0u, Count(CKO_CERTIFICATE, "GCert2"));
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RemovedKeyObjectTest,
    ::testing::Values(RemovedObject{"Sm2PublicKey", false, CKO_PUBLIC_KEY, "SM2Key2"},
                      RemovedObject{"Sm2PrivateKey", false, CKO_PRIVATE_KEY, "SM2Key2"},
                      RemovedObject{"Sm2Certificate", false, CKO_CERTIFICATE, "Cert2"},
                      RemovedObject{"RsaPublicKey", true, CKO_PUBLIC_KEY, "RSAKey2"}),
    [](const ::testing::TestParamInfo<RemovedObject>& row) { return row.param.name; });

// Another program made the pair and the certificates anew under the same
// labels: each use of a stale handle searches once more and reaches them.
TEST_F(SharedTokenTest, ObjectsReplacedElsewhereAreFoundAgain) {
    HCONTAINER c = CreateWithSm2Pair("R");
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, TRUE, kCertificate, sizeof(kCertificate)));
    ASSERT_EQ(SAR_OK, SKF_ImportCACertificate(c, kCertificate, sizeof(kCertificate)));

    for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        DestroyElsewhere(cls, "RSM2Key2");
    }
    DestroyElsewhere(CKO_CERTIFICATE, "RCert2");
    DestroyElsewhere(CKO_CERTIFICATE, "RCert0");
    objects_->Sm2KeyPair("RSM2Key2", true);
    objects_->Certificate("RCert2");
    objects_->Certificate("RCert0");
    const std::vector<uint8_t> x =
        objects_->Read(objects_->Find(CKO_PUBLIC_KEY, "RSM2Key2").front(), CKA_VENDOR_SM2_X);
    ASSERT_EQ(32u, x.size());

    ECCPUBLICKEYBLOB blob{};
    ULONG length = sizeof(blob);
    ASSERT_EQ(SAR_OK, SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&blob), &length));
    EXPECT_EQ(0, std::memcmp(x.data(), blob.XCoordinate + 32, 32));
    ASSERT_NO_FATAL_FAILURE(ExpectSm2SignatureVerifies(c, blob));

    // The test's certificate bytes differ from the library's first import.
    const BYTE theirs[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    BYTE out[16];
    length = sizeof(out);
    ASSERT_EQ(SAR_OK, SKF_ExportCertificate(c, TRUE, out, &length));
    EXPECT_EQ(0, std::memcmp(theirs, out, sizeof(theirs)));
    length = sizeof(out);
    ASSERT_EQ(SAR_OK, SKF_ExportCACertificate(c, out, &length));
    EXPECT_EQ(0, std::memcmp(theirs, out, sizeof(theirs)));
}

// A stale handle with nothing to find again keeps the module's refusal, and
// the next use knows the key is gone (the export's answer for no key).
TEST_F(SharedTokenTest, KeyRemovedElsewhereWithoutReplacement) {
    HCONTAINER c = CreateWithSm2Pair("N");
    DestroyElsewhere(CKO_PUBLIC_KEY, "NSM2Key2");
    ECCPUBLICKEYBLOB blob{};
    ULONG length = sizeof(blob);
    EXPECT_EQ(static_cast<ULONG>(CKR_OBJECT_HANDLE_INVALID),
              SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&blob), &length));
    EXPECT_EQ(SAR_FAIL, SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&blob), &length));
}

// A destruction that worked but reported a failure: the object is gone (here
// another session destroyed it) and the module answers with an error. The
// retry meets CKR_OBJECT_HANDLE_INVALID, forgets the handle and goes on.
TEST_F(SharedTokenTest, SessionKeyDestroyedButReportedFailedIsFreedOnRetry) {
    BYTE key[16] = {1, 2, 3};
    HANDLE h = nullptr;
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(device_, key, SGD_SMS4_ECB, &h));
    AttrTemplate search;
    search.AddULong(CKA_CLASS, CKO_SECRET_KEY);
    std::vector<CK_OBJECT_HANDLE> found;
    own_->FindObjects(search, found);
    ASSERT_EQ(1u, found.size());
    own_->DestroyObject(found.front());
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_NE(SAR_OK, SKF_CloseHandle(h));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    EXPECT_EQ(0u, SoftTokenObjectCount(slot_));
}

TEST_F(SharedTokenTest, ContainerDestroyedButReportedFailedIsDeletedOnRetry) {
    CreateWithSm2Pair("F");
    DestroyElsewhere(CKO_PUBLIC_KEY, "FSM2Key2");
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_NE(SAR_OK, SKF_DeleteContainer(app_, Name("F")));
    EXPECT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("F")));
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
}

// ---- containers that other software removed ---------------------------------------------

TEST_F(SharedTokenTest, ContainerRemovedElsewhereIsForgotten) {
    HCONTAINER c = Create("Gone");
    DestroyElsewhere(CKO_DATA, "Gone");
    EXPECT_EQ(0x80005000u, SKF_DeleteContainer(app_, Name("Gone")));
    Create("Gone");
    ULONG type = 9;
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(0u, type);

    // Creating a registered name asks the token: gone there, it is made anew.
    DestroyElsewhere(CKO_DATA, "Gone");
    Create("Gone");
    EXPECT_EQ(1u, Count(CKO_DATA, "Gone"));
    HCONTAINER again = reinterpret_cast<HCONTAINER>(0x1);
    EXPECT_EQ(0x80005001u, SKF_CreateContainer(app_, Name("Gone"), &again));
}

// Two data objects of one name, both other software's, count as none: a
// creation of the name that the module did but reported failed takes back
// only its own object.
TEST_F(SharedTokenTest, FailedCreationLeavesOtherSoftwaresDataObjects) {
    objects_->DataObject("Twice");
    objects_->DataObject("Twice");
    SoftTokenFailNextAfterCall("C_CreateObject", CKR_DEVICE_ERROR);
    HCONTAINER c = nullptr;
    EXPECT_NE(SAR_OK, SKF_CreateContainer(app_, Name("Twice"), &c));
    EXPECT_EQ(2u, Count(CKO_DATA, "Twice"));
}

// The data object went elsewhere while the keys stayed: the deletion goes on.
TEST_F(SharedTokenTest, DeleteGoesOnWhenAnObjectIsGoneAlready) {
    CreateWithSm2Pair("K");
    DestroyElsewhere(CKO_DATA, "K");
    EXPECT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("K")));
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
    EXPECT_TRUE(EnumNames().empty());
}

// A key request that failed fixed the type but made no keys: nothing needs
// the user's login to go.
TEST_F(SharedTokenTest, ContainerWithoutKeysDeletesWithoutLogin) {
    HCONTAINER c = Create("T");
    ECCPUBLICKEYBLOB blob{};
    ASSERT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
    EXPECT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("T")));
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
}

// Logged out, private keys are not seen: a container whose public key other
// software destroyed still holds its private key, and the delete needs the
// login, whether the logout came through the library or from elsewhere, also
// when a fresh Device (the token pulled and put back) opens the container
// anew, and when the container is created again after its data object went
// too. Logged in, the delete takes the private key as well.
TEST_F(SharedTokenTest, DeleteWithHiddenPrivateKeyNeedsTheLogin) {
    enum class Out { Library, Elsewhere, FreshDevice, CreatedAgain };
    for (Out out : {Out::Library, Out::Elsewhere, Out::FreshDevice, Out::CreatedAgain}) {
        SCOPED_TRACE(static_cast<int>(out));
        CreateWithSm2Pair("P");
        DestroyElsewhere(CKO_PUBLIC_KEY, "PSM2Key2");
        if (out == Out::Library) {
            Logout();
        } else if (out == Out::Elsewhere) {
            own_->Logout();
        } else if (out == Out::CreatedAgain) {
            DestroyElsewhere(CKO_DATA, "P");
            Logout();
            Create("P");
        } else {
            objects_.reset();
            own_.reset();
            ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
            own_ = std::make_unique<P11Session>(slot_, false);
            objects_ = std::make_unique<container_test::TokenObjects>(*own_);
            // The first call meets the dead session and drops the Device.
            ULONG size = 0;
            SKF_EnumContainer(app_, nullptr, &size);
        }
        const std::size_t before = SoftTokenTokenObjectCount(slot_);
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_DeleteContainer(app_, Name("P")));
        EXPECT_EQ(before, SoftTokenTokenObjectCount(slot_));

        Login();
        EXPECT_EQ(1u, Count(CKO_PRIVATE_KEY, "PSM2Key2"));
        ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("P")));
        EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
        EXPECT_TRUE(EnumNames().empty());
    }
}

// ---- container names ------------------------------------------------------------------------

// Other software's container "A&" owns the labels "A&" + suffix: they are not
// the "&" form of "A", which can be created, used and deleted beside it.
TEST_F(SharedTokenTest, DataObjectWithAmpOwnsTheAmpLabels) {
    Login();
    objects_->DataObject("A&");
    objects_->Sm2KeyPair("A&SM2Key2", true);
    objects_->Certificate("A&Cert0");
    const std::size_t theirs = SoftTokenTokenObjectCount(slot_);
    EXPECT_EQ((std::vector<std::string>{"A&"}), EnumNames());
    HCONTAINER none = nullptr;
    EXPECT_EQ(0x80005000u, SKF_OpenContainer(app_, Name("A"), &none));
    EXPECT_EQ(0x80005000u, SKF_DeleteContainer(app_, Name("A")));
    EXPECT_EQ(theirs, SoftTokenTokenObjectCount(slot_));

    HCONTAINER a = CreateWithSm2Pair("A");
    EXPECT_EQ(1u, Count(CKO_PUBLIC_KEY, "ASM2Key2"));
    EXPECT_EQ((std::vector<std::string>{"A", "A&"}), EnumNames());
    ULONG type = 0;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(a, &type));
    EXPECT_EQ(2u, type);
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("A")));
    EXPECT_EQ(theirs, SoftTokenTokenObjectCount(slot_));
    EXPECT_EQ(1u, Count(CKO_PRIVATE_KEY, "A&SM2Key2"));

    HCONTAINER other = Open("A&");
    ECCPUBLICKEYBLOB blob{};
    ULONG length = sizeof(blob);
    EXPECT_EQ(SAR_OK, SKF_ExportPublicKey(other, TRUE, reinterpret_cast<BYTE*>(&blob), &length));
    ASSERT_NO_FATAL_FAILURE(ExpectSm2SignatureVerifies(other, blob));
}


TEST_F(SharedTokenTest, NamesThatCannotBeCreated) {
    for (const std::string name : {"", "A&", "&", "A&&"}) {
        HCONTAINER c = reinterpret_cast<HCONTAINER>(0x1);
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CreateContainer(app_, Name(name), &c)) << name;
        EXPECT_EQ(reinterpret_cast<HCONTAINER>(0x1), c);
    }
    EXPECT_EQ(0u, SoftTokenTokenObjectCount(slot_));
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));
    // What is on a token already still opens.
    objects_->DataObject("B&");
    Open("B&");
}

TEST_F(SharedTokenTest, LabelsWithNulAreNotListed) {
    objects_->DataObject(std::string("A\0B", 3));
    objects_->DataObject(std::string(1, '\0'));
    objects_->Sm2KeyPair(std::string("C\0DSM2Key2", 10));
    objects_->DataObject("E");
    EXPECT_EQ((std::vector<std::string>{"E"}), EnumNames());
}

// An object destroyed by other software between the search and the reading
// of its label is passed over, wherever that happens in the listing; the
// rest is listed.
TEST_F(SharedTokenTest, ListingPassesOverObjectsThatVanish) {
    const std::vector<std::string> all = {"C1", "C2", "C3", "K"};
    for (const char* name : {"C1", "C2", "C3"}) {
        Create(name);
    }
    objects_->Sm2KeyPair("KSM2Key2");
    SoftTokenClearJournal();
    ASSERT_EQ(all, EnumNames());
    const std::size_t reads = CountJournal("C_GetAttributeValue") / 2;  // two listings
    for (std::size_t n = 1; n <= reads; ++n) {
        SCOPED_TRACE(n);
        if (n == 1) {
            SoftTokenFailNext("C_GetAttributeValue", CKR_OBJECT_HANDLE_INVALID);
        } else {
            SoftTokenFailAfterCallNumber("C_GetAttributeValue", n, CKR_OBJECT_HANDLE_INVALID);
        }
        std::vector<char> buffer(64, 0);
        ULONG size = static_cast<ULONG>(buffer.size());
        ASSERT_EQ(SAR_OK, SKF_EnumContainer(app_, buffer.data(), &size));
        std::vector<std::string> listed;
        for (std::size_t at = 0; at + 1 < size; at += listed.back().size() + 1) {
            listed.emplace_back(buffer.data() + at);
        }
        EXPECT_EQ(all.size() - 1, listed.size());
        EXPECT_TRUE(std::includes(all.begin(), all.end(), listed.begin(), listed.end()));
    }
}

TEST_F(SharedTokenTest, ListingSeesMoreThanOneSearchHandsBack) {
    std::vector<std::string> expected;
    char name[16];
    for (int i = 0; i < 150; ++i) {
        std::snprintf(name, sizeof(name), "C%03d", i);
        Create(name);
        expected.push_back(name);
    }
    for (int i = 0; i < 101; ++i) {
        std::snprintf(name, sizeof(name), "K%03d", i);
        objects_->Sm2KeyPair(std::string(name) + "SM2Key2");
        expected.push_back(name);
    }
    EXPECT_EQ(expected, EnumNames());
}

// ---- deleting everything under a name ---------------------------------------------------------

struct ForeignKeys {
    const char* name;
    const char* label;
    bool rsa;
    int pairs;
};

class DeleteLeavesNothingTest : public SharedTokenTest,
                                public ::testing::WithParamInterface<ForeignKeys> {};

// Keys of the other algorithm or label form, or more than one pair under a
// label, go with the container; without a login nothing goes.
TEST_P(DeleteLeavesNothingTest, AllKeysUnderTheNameGo) {
    const ForeignKeys& p = GetParam();
    CreateWithSm2Pair("D");
    for (int i = 0; i < p.pairs; ++i) {
        if (p.rsa) {
            objects_->RsaKeyPair(p.label, 1024, true);
        } else {
            objects_->Sm2KeyPair(p.label, true);
        }
    }
    objects_->Certificate(std::string(p.label).replace(1, std::string::npos, "&Cert1"));
    objects_->DataObject("Other");

    Logout();
    const std::size_t before = SoftTokenTokenObjectCount(slot_);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_DeleteContainer(app_, Name("D")));
    EXPECT_EQ(before, SoftTokenTokenObjectCount(slot_));

    Login();
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, Name("D")));
    EXPECT_EQ((std::vector<std::string>{"Other"}), EnumNames());
    EXPECT_EQ(1u, SoftTokenTokenObjectCount(slot_));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeleteLeavesNothingTest,
    ::testing::Values(ForeignKeys{"OtherAlgorithm", "DRSAKey1", true, 1},
                      ForeignKeys{"OtherLabelForm", "D&SM2Key1", false, 1},
                      ForeignKeys{"OtherAlgorithmAndForm", "D&RSAKey2", true, 1},
                      ForeignKeys{"TwoPairsUnderOneLabel", "DSM2Key1", false, 2}),
    [](const ::testing::TestParamInfo<ForeignKeys>& row) { return row.param.name; });

}  // namespace
