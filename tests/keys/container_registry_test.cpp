// ContainerRegistry: registration without token calls where it must make
// none, deletion, the listing of container names from data objects and key
// labels, and forgetting private keys after a logout.
#include "keys/container_registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keys/container.h"
#include "tests/keys/container_test_support.h"
#include "tests/support/soft_token_test.h"
#include "token/mid_asym_key_pair.h"

namespace {

using container_test::ContainerTokenTest;
using container_test::Thrown;

class ContainerRegistryTest : public ContainerTokenTest {
protected:
    void SetUp() override {
        // A fatal failure in the base only returns from the base's SetUp. The macro makes this one
        // return too, before it builds a registry on a slot that was not set up.
        ASSERT_NO_FATAL_FAILURE(ContainerTokenTest::SetUp());
        registry_ = std::make_unique<ContainerRegistry>(slot_);
        // Tests that count token calls start from an empty journal, whatever building the registry
        // may have cost.
        SoftTokenClearJournal();
    }
    void TearDown() override {
        // The registry is released first, while the base fixture's session is still open.
        registry_.reset();
        ContainerTokenTest::TearDown();
    }
    std::vector<std::string> Names() {
        // The preset entry must disappear: EnumContainers replaces the contents of the vector and
        // does not append to them. EmptyTokenListsNothing relies on this too.
        std::vector<std::string> names{"stale"};
        registry_->EnumContainers(names);
        return names;
    }
    std::unique_ptr<ContainerRegistry> registry_;
};

TEST(StripObjectSuffixTest, RemovesTheFirstKnownSuffixAndOneAmpersand) {
    struct Case {
        std::string label;
        bool stripped;
        std::string name;
    };
    // One suffix is removed per call, so "Cert0Cert0" keeps a "Cert0". Letter case counts, key
    // numbers other than 1 and 2 are unknown, and an ampersand goes only together with a suffix:
    // "A&" stays as it is.
    const Case cases[] = {
        {"A&RSAKey1", true, "A"},     {"BSM2Key2", true, "B"},   {"C&&SM2Key1", true, "C&"},
        {"Cert0", true, ""},          {"&Cert1", true, ""},      {"XCert2", true, "X"},
        {"YRSAKey2", true, "Y"},      {"Zrsakey1", false, "Zrsakey1"},
        {"SM2Key3", false, "SM2Key3"}, {"A&", false, "A&"},       {"Cert0Cert0", true, "Cert0"},
    };
    for (const Case& c : cases) {
        std::string label = c.label;
        EXPECT_EQ(c.stripped, StripObjectSuffix(label)) << c.label;
        EXPECT_EQ(c.name, label) << c.label;
    }
    std::string label = "abc";
    // A suffix longer than the label, 4 against 3 characters, must be refused before any position
    // is computed from the difference. The label stays whole, or the next line could not succeed.
    EXPECT_FALSE(StripSuffix(label, "abcd"));
    EXPECT_TRUE(StripSuffix(label, "abc"));
    EXPECT_EQ("", label);
}

TEST_F(ContainerRegistryTest, ListsDataObjectsAndKeyLabelsOfOtherSoftware) {
    objects_->DataObject("A");
    objects_->Sm2KeyPair("A&RSAKey1");  // the label decides, not the key type
    objects_->Sm2KeyPair("BSM2Key2");
    objects_->Sm2KeyPair("C&&SM2Key1");
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C&"}), Names());
}

TEST_F(ContainerRegistryTest, ListingRules) {
    objects_->Sm2KeyPair("Cert0");                              // the empty name: not listed
    objects_->Sm2KeyPair("Lowersm2key2");                       // wrong letter case
    objects_->Sm2KeyPair("NoSuffix");                           // nothing known at its end
    // The application value that counts ends in a NUL and has 8 bytes. Without the NUL the data
    // object is not taken for a container.
    objects_->DataObject("Short", std::string("qz11csp"));      // 7 bytes: not ours
    objects_->DataObject("\xC3\xA9t\xC3\xA9");                  // high bytes sort last
    objects_->DataObject("Ab");
    objects_->Sm2KeyPair("AbSM2Key2");                          // listed once
    // This label ends in no known suffix, so the public key adds no name to the list.
    objects_->Sm2KeyPair("A");                                  // a shorter name first
    objects_->Certificate("CertOnlyCert2");                     // only public keys count
    // The explicit length keeps the bytes after the NUL; a plain literal would end at "N" and make
    // an ordinary container. A name with a NUL inside would read as two names in the NUL-separated
    // list.
    objects_->DataObject(std::string("N\0ul", 4));              // a NUL inside: not listed
    // Names are ordered by unsigned bytes: 'A' is 0x41 and comes before 0xC3. Compared as signed
    // characters, 0xC3 would be negative and come first.
    EXPECT_EQ((std::vector<std::string>{"Ab", "\xC3\xA9t\xC3\xA9"}), Names());
}

TEST_F(ContainerRegistryTest, EmptyTokenListsNothing) { EXPECT_TRUE(Names().empty()); }

TEST_F(ContainerRegistryTest, ListingFailureIsPassedOnAndYieldsNothing) {
    objects_->DataObject("A");
    // The data object can still be found, but reading its attributes fails. The error must reach
    // the caller and not turn into a short list.
    SoftTokenFailNext("C_GetAttributeValue", CKR_DEVICE_ERROR);
    std::vector<std::string> names;
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { registry_->EnumContainers(names); }));
    EXPECT_TRUE(names.empty());
}

TEST_F(ContainerRegistryTest, RegisteredNamesAreOpenedWithoutTheToken) {
    // There is no data object here; a public key with a matching label is enough to open the
    // container.
    objects_->Sm2KeyPair("KSM2Key2");
    registry_->OpenContainer("K");
    Container& first = registry_->GetContainer("K");
    SoftTokenClearJournal();
    registry_->OpenContainer("K");
    // Comparing addresses shows that the second open kept the registered object and did not build
    // another, so references held by callers stay valid.
    EXPECT_EQ(&first, &registry_->GetContainer("K"));
    EXPECT_TRUE(SoftTokenJournal().empty());
    // Creating it asks the token, which still has it.
    EXPECT_EQ(CKR_VENDOR_CONTAINER_EXISTS, Thrown([&] { registry_->CreateContainer("K"); }));
    EXPECT_EQ(&first, &registry_->GetContainer("K"));

    // Other software removes the container: opening still takes the
    // registered one, creating makes it anew, deleting forgets the name.
    for (CK_OBJECT_HANDLE h : objects_->Find(CKO_PUBLIC_KEY, "KSM2Key2")) own_->DestroyObject(h);
    registry_->OpenContainer("K");
    EXPECT_EQ(&first, &registry_->GetContainer("K"));
    registry_->CreateContainer("K");
    EXPECT_EQ(1u, objects_->Find(CKO_DATA, "K").size());
    for (CK_OBJECT_HANDLE h : objects_->Find(CKO_DATA, "K")) own_->DestroyObject(h);
    // The delete reports that the token has nothing, yet it drops the registration as well, as the
    // next line checks.
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->DeleteContainer("K"); }));
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->GetContainer("K"); }));
}

TEST_F(ContainerRegistryTest, FailedOpenOrCreateRegistersNothing) {
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->OpenContainer("X"); }));
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->GetContainer("X"); }));
    objects_->DataObject("Y");
    EXPECT_EQ(CKR_VENDOR_CONTAINER_EXISTS, Thrown([&] { registry_->CreateContainer("Y"); }));
    // Existing on the token and being registered are separate: the refused creation does not
    // register the container it found.
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->GetContainer("Y"); }));
    // This failure comes later than the one for "Y": the name was free and the write itself fails.
    SoftTokenFailNext("C_CreateObject", CKR_DEVICE_MEMORY);
    EXPECT_EQ(CKR_DEVICE_MEMORY, Thrown([&] { registry_->CreateContainer("Z"); }));
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->GetContainer("Z"); }));
}

TEST_F(ContainerRegistryTest, DeleteRemovesObjectsAndName) {
    registry_->CreateContainer("D");
    registry_->DeleteContainer("D");
    EXPECT_EQ(CKR_VENDOR_CONTAINER_NOT_FOUND, Thrown([&] { registry_->GetContainer("D"); }));
    EXPECT_TRUE(objects_->Find(CKO_DATA, "D").empty());
    // A failed delete leaves the container registered.
    registry_->CreateContainer("E");
    SoftTokenFailNext("C_DestroyObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, Thrown([&] { registry_->DeleteContainer("E"); }));
    // Thrown gives 0 when the call does not throw, so this says that "E" can still be reached and
    // deleted again.
    EXPECT_EQ(0u, Thrown([&] { registry_->GetContainer("E"); }));
}

TEST_F(ContainerRegistryTest, ForgetPrivateKeysClearsThePrivateFlags) {
    Login();
    registry_->CreateContainer("S");
    // Has no type and so no key pairs; forgetting private keys must pass over it without fixing a
    // type.
    registry_->CreateContainer("Untyped");
    Container& s = registry_->GetContainer("S");
    s.GetKeyPair(kContainerTypeSm2, kKeySpecSign).Generate(256);
    EXPECT_TRUE(s.RefreshFlags().HasPrivateKey(kKeySpecSign));
    Logout();
    // Generated through the pair: still known until forgotten.
    EXPECT_TRUE(s.RefreshFlags().HasPrivateKey(kKeySpecSign));
    registry_->ForgetPrivateKeys();
    // Info is read without a refresh, so ForgetPrivateKeys itself must have cleared the flag. The
    // public key stays known, because a logout does not hide it.
    EXPECT_FALSE(s.Info().HasPrivateKey(kKeySpecSign));
    EXPECT_TRUE(s.Info().HasPublicKey(kKeySpecSign));
    EXPECT_EQ(0u, registry_->GetContainer("Untyped").Info().type);
    // The public key is still there, so signing gets past the missing-key check and fails for want
    // of a login, not with CKR_VENDOR_KEY_NOT_FOUND.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, Thrown([&] {
                  CK_BYTE sig[100];
                  CK_ULONG length = sizeof(sig);
                  const CK_BYTE digest[32] = {1};
                  s.Sign(ck_algo::ALG_SM3, digest, 32, sig, &length);
              }));
}

}  // namespace
