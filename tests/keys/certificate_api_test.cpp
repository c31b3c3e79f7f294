// The exported certificate functions against the software token: where each
// certificate is stored (label, subject, value), the length-query rules of
// the exports, the key checks before the key pairs' certificates, and the
// argument checks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/support/soft_token_test.h"

namespace {

using container_test::ContainerApiTest;
using Bytes = std::vector<uint8_t>;

const Bytes kCertA = {0x30, 0x82, 0x01, 0x0A, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x11};
const Bytes kCertB = {0x30, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};

BYTE* Ptr(const Bytes& b) { return const_cast<BYTE*>(b.data()); }
ULONG Len(const Bytes& b) { return static_cast<ULONG>(b.size()); }

class CertificateApiTest : public ContainerApiTest {
protected:
    // The one certificate object with that label: its value and subject.
    void ExpectStored(const std::string& label, const Bytes& value, const std::string& subject) {
        const std::vector<CK_OBJECT_HANDLE> found = objects_->Find(CKO_CERTIFICATE, label);
        ASSERT_EQ(1u, found.size()) << label;
        EXPECT_EQ(value, objects_->Read(found.front(), CKA_VALUE));
        const Bytes s = objects_->Read(found.front(), CKA_SUBJECT);
        EXPECT_EQ(std::string(subject.c_str(), subject.size() + 1), std::string(s.begin(), s.end()));
        const Bytes type = objects_->Read(found.front(), CKA_CERTIFICATE_TYPE);
        CK_ULONG t = 99;
        ASSERT_EQ(sizeof(t), type.size());
        std::memcpy(&t, type.data(), sizeof(t));
        EXPECT_EQ(CKC_X_509, t);
    }
    // An SM2 container whose only key pair is a generated signing pair.
    HCONTAINER SigningOnly(const std::string& name) {
        Login();
        HCONTAINER c = Create(name);
        ECCPUBLICKEYBLOB blob;
        EXPECT_EQ(SAR_OK, SKF_GenECCKeyPair(c, SGD_SM2_1, &blob));
        return c;
    }
};

TEST_F(CertificateApiTest, CaCertificateRoundTripAndLengthRules) {
    HCONTAINER c = Create("Ca");
    ASSERT_EQ(SAR_OK, SKF_ImportCACertificate(c, Ptr(kCertA), Len(kCertA)));
    ExpectStored("CaCert0", kCertA, "TMPSUBJECT");
    ULONG type = 9;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
    EXPECT_EQ(0u, type);

    ULONG length = 0;
    EXPECT_EQ(SAR_OK, SKF_ExportCACertificate(c, nullptr, &length));
    EXPECT_EQ(Len(kCertA), length);
    Bytes out(kCertA.size() + 4, 0xEE);
    length = Len(kCertA) - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ExportCACertificate(c, out.data(), &length));
    EXPECT_EQ(Len(kCertA), length);
    EXPECT_EQ(Bytes(out.size(), 0xEE), out);
    length = Len(out);
    ASSERT_EQ(SAR_OK, SKF_ExportCACertificate(c, out.data(), &length));
    ASSERT_EQ(Len(kCertA), length);
    EXPECT_EQ(kCertA, Bytes(out.begin(), out.begin() + length));
    EXPECT_EQ(0xEE, out.back());

    // The second import replaces the first object: one remains.
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, SKF_ImportCACertificate(c, Ptr(kCertB), Len(kCertB)));
    EXPECT_EQ(1u, CountJournal("C_DestroyObject"));
    ExpectStored("CaCert0", kCertB, "TMPSUBJECT");
    length = Len(out);
    ASSERT_EQ(SAR_OK, SKF_ExportCACertificate(c, out.data(), &length));
    EXPECT_EQ(kCertB, Bytes(out.begin(), out.begin() + length));

    // Deleting the container takes its CA certificate with it.
    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, const_cast<char*>("Ca")));
    EXPECT_TRUE(objects_->Find(CKO_CERTIFICATE, "CaCert0").empty());
}

TEST_F(CertificateApiTest, CaCertificateMissingOrAmbiguous) {
    HCONTAINER c = Create("None");
    ULONG length = 1234;
    EXPECT_EQ(0x82u, SKF_ExportCACertificate(c, nullptr, &length));
    EXPECT_EQ(1234u, length);

    // Two objects with the CA label: the container knows none, and an import
    // replaces both, so that a fresh Device finds the new one.
    objects_->DataObject("Two");
    objects_->Certificate("TwoCert0");
    objects_->Certificate("TwoCert0");
    HCONTAINER two = Open("Two");
    length = 50;
    EXPECT_EQ(0x82u, SKF_ExportCACertificate(two, nullptr, &length));
    EXPECT_EQ(50u, length);
    ASSERT_EQ(SAR_OK, SKF_ImportCACertificate(two, Ptr(kCertA), Len(kCertA)));
    EXPECT_EQ(1u, objects_->Find(CKO_CERTIFICATE, "TwoCert0").size());
    length = 50;
    ASSERT_EQ(SAR_OK, SKF_ExportCACertificate(two, nullptr, &length));
    EXPECT_EQ(Len(kCertA), length);

    // One stored CA certificate is found when the container is opened.
    objects_->DataObject("One");
    objects_->Certificate("OneCert0");
    HCONTAINER one = Open("One");
    length = 0;
    ASSERT_EQ(SAR_OK, SKF_ExportCACertificate(one, nullptr, &length));
    EXPECT_EQ(5u, length);
}

TEST_F(CertificateApiTest, KeyPairCertificatesFollowTheSignFlag) {
    HCONTAINER c = SigningOnly("Pair");
    // No encryption key pair: refused, nothing created.
    SoftTokenClearJournal();
    EXPECT_EQ(0x80005002u, SKF_ImportCertificate(c, FALSE, Ptr(kCertA), Len(kCertA)));
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));
    ULONG length = 7;
    EXPECT_EQ(0x80005002u, SKF_ExportCertificate(c, FALSE, nullptr, &length));
    EXPECT_EQ(7u, length);

    // Not yet there: 0x82 and length 0.
    length = 7;
    EXPECT_EQ(0x82u, SKF_ExportCertificate(c, TRUE, nullptr, &length));
    EXPECT_EQ(0u, length);

    // Any nonzero flag is the signing certificate.
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, 2, Ptr(kCertA), Len(kCertA)));
    ExpectStored("PairCert2", kCertA, "TmpSubject");
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, -1, Ptr(kCertB), Len(kCertB)));
    ExpectStored("PairCert2", kCertB, "TmpSubject");
    EXPECT_TRUE(objects_->Find(CKO_CERTIFICATE, "PairCert1").empty());

    Bytes out(64, 0);
    length = Len(kCertB) - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ExportCertificate(c, TRUE, out.data(), &length));
    EXPECT_EQ(Len(kCertB), length);
    length = Len(out);
    ASSERT_EQ(SAR_OK, SKF_ExportCertificate(c, 1, out.data(), &length));
    EXPECT_EQ(kCertB, Bytes(out.begin(), out.begin() + length));
}

TEST_F(CertificateApiTest, EncryptionCertificateAndAmpLabels) {
    // Keys of other software in the "&" form: the certificates follow it.
    objects_->Sm2KeyPair("Amp&SM2Key1");
    objects_->Sm2KeyPair("Amp&SM2Key2");
    HCONTAINER c = Open("Amp");
    ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, FALSE, Ptr(kCertA), Len(kCertA)));
    ASSERT_EQ(SAR_OK, SKF_ImportCACertificate(c, Ptr(kCertB), Len(kCertB)));
    ExpectStored("Amp&Cert1", kCertA, "TmpSubject");
    ExpectStored("Amp&Cert0", kCertB, "TMPSUBJECT");
    ULONG length = 0;
    ASSERT_EQ(SAR_OK, SKF_ExportCertificate(c, FALSE, nullptr, &length));
    EXPECT_EQ(Len(kCertA), length);
    length = 0;
    EXPECT_EQ(0x82u, SKF_ExportCertificate(c, TRUE, nullptr, &length));
}

TEST_F(CertificateApiTest, ContainerWithoutTypeOrRegistration) {
    HCONTAINER c = Create("Plain");
    ULONG length = 0;
    EXPECT_EQ(0x80005002u, SKF_ImportCertificate(c, TRUE, Ptr(kCertA), Len(kCertA)));
    EXPECT_EQ(0x80005002u, SKF_ExportCertificate(c, FALSE, nullptr, &length));

    ASSERT_EQ(SAR_OK, SKF_DeleteContainer(app_, const_cast<char*>("Plain")));
    EXPECT_EQ(0x80005000u, SKF_ImportCACertificate(c, Ptr(kCertA), Len(kCertA)));
    EXPECT_EQ(0x80005000u, SKF_ExportCACertificate(c, nullptr, &length));
    EXPECT_EQ(0x80005000u, SKF_ExportCertificate(c, TRUE, nullptr, &length));
    EXPECT_TRUE(objects_->Find(CKO_CERTIFICATE, "PlainCert0").empty());
}

// Null handles and pointers, and empty certificates: refused before the token
// is asked anything.
TEST_F(CertificateApiTest, ArgumentChecksComeFirst) {
    HCONTAINER c = Create("Args");
    SoftTokenClearJournal();
    Bytes buffer(16);
    ULONG length = 16;
    struct Case {
        const char* what;
        ULONG result;
    };
    const Case cases[] = {
        {"import null handle", SKF_ImportCertificate(nullptr, TRUE, Ptr(kCertA), Len(kCertA))},
        {"import null bytes", SKF_ImportCertificate(c, TRUE, nullptr, 4)},
        {"import empty", SKF_ImportCertificate(c, FALSE, Ptr(kCertA), 0)},
        {"ca import null handle", SKF_ImportCACertificate(nullptr, Ptr(kCertA), Len(kCertA))},
        {"ca import null bytes", SKF_ImportCACertificate(c, nullptr, 4)},
        {"ca import empty", SKF_ImportCACertificate(c, Ptr(kCertA), 0)},
        {"export null handle", SKF_ExportCertificate(nullptr, TRUE, buffer.data(), &length)},
        {"export null length", SKF_ExportCertificate(c, TRUE, buffer.data(), nullptr)},
        {"ca export null handle", SKF_ExportCACertificate(nullptr, buffer.data(), &length)},
        {"ca export null length", SKF_ExportCACertificate(c, buffer.data(), nullptr)},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, k.result) << k.what;
    }
    EXPECT_EQ(0u, SoftTokenJournalSize());
    EXPECT_EQ(16u, length);
    EXPECT_TRUE(objects_->Find(CKO_CERTIFICATE, "ArgsCert0").empty());
}

}  // namespace

namespace {

// A certificate import that fails, at the creation of the new object or at
// the destruction of the old one, leaves the old certificate exported and
// stored, and one object with its label.
TEST_F(CertificateApiTest, FailedReplacementKeepsTheOldCertificate) {
    HCONTAINER c = SigningOnly("Keep");
    struct Target {
        const char* label;
        std::function<ULONG(const Bytes&)> import;
        std::function<ULONG(BYTE*, ULONG*)> exportTo;
        const char* subject;
    };
    const Target targets[] = {
        {"KeepCert0", [&](const Bytes& b) { return SKF_ImportCACertificate(c, Ptr(b), Len(b)); },
         [&](BYTE* out, ULONG* length) { return SKF_ExportCACertificate(c, out, length); },
         "TMPSUBJECT"},
        {"KeepCert2",
         [&](const Bytes& b) { return SKF_ImportCertificate(c, TRUE, Ptr(b), Len(b)); },
         [&](BYTE* out, ULONG* length) { return SKF_ExportCertificate(c, TRUE, out, length); },
         "TmpSubject"},
    };
    for (const Target& t : targets) {
        ASSERT_EQ(SAR_OK, t.import(kCertA)) << t.label;
        for (const char* entry : {"C_CreateObject", "C_DestroyObject"}) {
            SoftTokenFailNext(entry, CKR_DEVICE_ERROR);
            EXPECT_EQ(static_cast<ULONG>(CKR_DEVICE_ERROR), t.import(kCertB)) << t.label << entry;
            Bytes out(64, 0);
            ULONG length = Len(out);
            ASSERT_EQ(SAR_OK, t.exportTo(out.data(), &length)) << t.label << entry;
            EXPECT_EQ(kCertA, Bytes(out.begin(), out.begin() + length)) << t.label << entry;
            ExpectStored(t.label, kCertA, t.subject);
        }
        ASSERT_EQ(SAR_OK, t.import(kCertB)) << t.label;
        ExpectStored(t.label, kCertB, t.subject);
    }
}

}  // namespace
