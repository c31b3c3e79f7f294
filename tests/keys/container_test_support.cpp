/*
 * Puts test objects on the software token and prepares the two fixtures the container tests run
 * in. TokenObjects writes and reads objects through a session of the test's own, so the library
 * under test meets them as the work of other software. Both fixtures first reset the library and
 * the token, insert one token with its PINs set and clear the journal last, so that a test sees
 * only its own calls. ContainerTokenTest stops at that session, while ContainerApiTest also
 * enumerates, connects and opens the application, in that order, and closes in the reverse order.
 * Container handles from Create and Open are collected for closing at the end.
 */
#include "tests/keys/container_test_support.h"

#include <cstring>

#include <boost/thread/lock_guard.hpp>

#include "device/api_context.h"
#include "device/device_registry.h"
#include "tests/support/soft_token_test.h"
#include "token/attr_template.h"

namespace container_test {

namespace {

// The exponent 65537 as a big-endian number: 1 * 65536 + 0 * 256 + 1.
const CK_BYTE kExponent[] = {0x01, 0x00, 0x01};

void ForgetDevices() {
    // Device list and name set are emptied under one lock, so no call sees one without the other.
    // The caller must not hold ApiMutex already, because a boost::mutex cannot be locked twice by
    // one thread.
    boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
    GetDeviceRegistry().Forget();
    GetApiContext().DeviceNameSet.clear();
}

CK_SLOT_ID InsertAppToken() {
    const CK_SLOT_ID slot = SoftTokenAddSlot();
    const SoftTokenSpec spec{kDeviceName, kAppLabel, "0000000000000007", 0, 0};
    // EXPECT and not ASSERT, since a fatal check cannot stand in a function that returns a value.
    // After a failure the slot is still returned, and the fixture fails later.
    EXPECT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
    EXPECT_EQ(CKR_OK, SoftTokenSetPins(slot, kAdminPin, 10, kUserPin, 10));
    return slot;
}

}  // namespace

// ---- TokenObjects ------------------------------------------------------------------

CK_OBJECT_HANDLE TokenObjects::DataObject(const std::string& label,
                                          const std::string& application) {
    AttrTemplate t;
    t.AddULong(CKA_CLASS, CKO_DATA);
    t.AddBool(CKA_TOKEN, true);
    // The length is passed explicitly, so a NUL at the end of the value is stored: 8 bytes with
    // it, 7 without.
    t.Add(CKA_APPLICATION, application.data(), static_cast<CK_ULONG>(application.size()));
    t.AddLabel(label);
    CK_OBJECT_HANDLE handle = 0;
    session_.CreateObject(t, &handle);
    return handle;
}

void TokenObjects::Sm2KeyPair(const std::string& label, bool privateKey) {
    AttrTemplate pub;
    pub.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    pub.AddBool(CKA_TOKEN, true);
    pub.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    pub.AddLabel(label);
    AttrTemplate priv;
    priv.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    priv.AddBool(CKA_TOKEN, true);
    // The flag does not decide whether a private key is made, only whether its object is private.
    // If true, the user must be logged in, and the object is hidden after a logout.
    priv.AddBool(CKA_PRIVATE, privateKey);
    priv.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    // Both halves get the same label, so a search has to name the class to tell them apart.
    priv.AddLabel(label);
    CK_MECHANISM mechanism{CKM_VENDOR_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0;
    CK_OBJECT_HANDLE b = 0;
    session_.GenerateKeyPair(&mechanism, pub, priv, &a, &b);
}

void TokenObjects::RsaKeyPair(const std::string& label, CK_ULONG bits, bool privateKey) {
    AttrTemplate pub;
    pub.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    pub.AddBool(CKA_TOKEN, true);
    pub.AddULong(CKA_KEY_TYPE, CKK_RSA);
    pub.AddLabel(label);
    // RSA generation takes the exponent and the modulus length from the public template; the SM2
    // helper above needs neither.
    pub.Add(CKA_PUBLIC_EXPONENT, kExponent, sizeof(kExponent));
    pub.AddULong(CKA_MODULUS_BITS, bits);
    AttrTemplate priv;
    priv.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    priv.AddBool(CKA_TOKEN, true);
    priv.AddBool(CKA_PRIVATE, privateKey);
    priv.AddULong(CKA_KEY_TYPE, CKK_RSA);
    priv.AddLabel(label);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0;
    CK_OBJECT_HANDLE b = 0;
    session_.GenerateKeyPair(&mechanism, pub, priv, &a, &b);
}

CK_OBJECT_HANDLE TokenObjects::Certificate(const std::string& label) {
    // The same five bytes for each certificate: two made with one label differ only in their
    // handles.
    static const CK_BYTE kValue[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    AttrTemplate t;
    t.AddULong(CKA_CLASS, CKO_CERTIFICATE);
    t.AddBool(CKA_TOKEN, true);
    t.AddLabel(label);
    t.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    t.Add(CKA_VALUE, kValue, sizeof(kValue));
    CK_OBJECT_HANDLE handle = 0;
    session_.CreateObject(t, &handle);
    return handle;
}

std::vector<CK_OBJECT_HANDLE> TokenObjects::Find(CK_OBJECT_CLASS cls, const std::string& label) {
    AttrTemplate t;
    t.AddULong(CKA_CLASS, cls);
    t.AddBool(CKA_TOKEN, true);
    t.AddLabel(label);
    std::vector<CK_OBJECT_HANDLE> found;
    // Collects all matches, so tests can tell one object from duplicates; no match gives an empty
    // vector. Private objects are missing from the result unless the user is logged in.
    session_.FindObjects(t, found);
    return found;
}

std::vector<uint8_t> TokenObjects::Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    AttrTemplate t;
    // Added without a value, for the session to fill in.
    t.Add(type, nullptr, 0);
    session_.ReadAttributes(object, t);
    const auto* value = static_cast<const uint8_t*>(t.GetValue(type));
    // The bytes belong to the template and are copied out before it goes. A null value with length
    // 0 gives an empty vector.
    return std::vector<uint8_t>(value, value + t.GetValueLength(type));
}

// ---- fixtures -------------------------------------------------------------------------

void ResetLibraryState() {
    // Devices are let go before the token is reset, so whatever they release still finds its slot.
    ForgetDevices();
    ResetSoftToken();
}

void ContainerTokenTest::SetUp() {
    ASSERT_NO_FATAL_FAILURE(ResetLibraryState());
    slot_ = InsertAppToken();
    own_ = std::make_unique<P11Session>(slot_, false);
    // Keeps a reference to the session, which is why TearDown releases the objects first.
    objects_ = std::make_unique<TokenObjects>(*own_);
    SoftTokenClearJournal();
}

void ContainerTokenTest::TearDown() {
    objects_.reset();
    own_.reset();
}

void ContainerTokenTest::Login() {
    // PKCS#11 shares the login among the application's sessions with a token, so it also holds for
    // the containers under test. The PIN length leaves out the final NUL.
    own_->Login(CKU_USER, reinterpret_cast<const CK_UTF8CHAR*>(kUserPin),
                static_cast<CK_ULONG>(std::strlen(kUserPin)));
}

void ContainerTokenTest::Logout() { own_->Logout(); }

void ContainerApiTest::SetUp() {
    ASSERT_NO_FATAL_FAILURE(ResetLibraryState());
    slot_ = InsertAppToken();
    Enumerate();
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(const_cast<char*>(kDeviceName), &device_));
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(device_, const_cast<char*>(kAppLabel), &app_));
    own_ = std::make_unique<P11Session>(slot_, false);
    objects_ = std::make_unique<TokenObjects>(*own_);
    SoftTokenClearJournal();
}

void ContainerApiTest::TearDown() {
    // A test that closes a handle itself must take it out of this vector first, or it is closed
    // twice.
    for (HCONTAINER c : containers_) {
        SKF_CloseContainer(c);
    }
    SKF_CloseApplication(app_);
    SKF_DisConnectDev(device_);
    objects_.reset();
    own_.reset();
    ForgetDevices();
}

void ContainerApiTest::Enumerate() {
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, SKF_EnumDev(TRUE, nullptr, &size));
    // One byte more than needed keeps the pointer non-null when no device is present. A null
    // pointer would make the second call another size query. The names are dropped; only the
    // library's fresh view of the slots matters.
    std::vector<char> names(size + 1);
    ASSERT_EQ(SAR_OK, SKF_EnumDev(TRUE, names.data(), &size));
}

void ContainerApiTest::Login() {
    ULONG retry = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app_, USER_TYPE, const_cast<char*>(kUserPin), &retry));
}

void ContainerApiTest::Logout() { ASSERT_EQ(SAR_OK, SKF_ClearSecureState(app_)); }

HCONTAINER ContainerApiTest::Create(const std::string& name) {
    HCONTAINER c = nullptr;
    EXPECT_EQ(SAR_OK, SKF_CreateContainer(app_, const_cast<char*>(name.c_str()), &c));
    // A failed creation is reported above and returns null; nothing is then kept for closing.
    if (c != nullptr) {
        containers_.push_back(c);
    }
    return c;
}

HCONTAINER ContainerApiTest::Open(const std::string& name) {
    HCONTAINER c = nullptr;
    EXPECT_EQ(SAR_OK, SKF_OpenContainer(app_, const_cast<char*>(name.c_str()), &c));
    if (c != nullptr) {
        containers_.push_back(c);
    }
    return c;
}

std::vector<std::string> ContainerApiTest::EnumNames() {
    ULONG size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumContainer(app_, nullptr, &size));
    std::vector<std::string> names;
    // An empty list has size 0 and not a lone final NUL, so there is nothing to fetch.
    if (size == 0) {
        return names;
    }
    std::vector<char> buffer(size);
    EXPECT_EQ(SAR_OK, SKF_EnumContainer(app_, buffer.data(), &size));
    // Names up to the final NUL; an empty name is a NUL of its own.
    std::size_t at = 0;
    // The last byte is the NUL that ends the list and is left out. For A, B and "C&" the size is 2
    // + 2 + 3 + 1 = 8: names start at 0, 2 and 4, then at is 7 and the loop ends.
    while (at + 1 < size) {
        // The bound keeps the scan inside the buffer if a list came without its NULs.
        const std::size_t length = strnlen(buffer.data() + at, size - at);
        names.emplace_back(buffer.data() + at, length);
        at += length + 1;
    }
    return names;
}

}  // namespace container_test
