// The certificate operations of a Container. Index 0 is the container's CA
// certificate, a certificate object the Container keeps on its own session;
// indexes 1 and 2 are the certificates of its key pairs, which the pairs
// write and read themselves once the container's checks have passed.
#include <cstring>

#include "keys/container.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/mid_asym_key_pair.h"
#include "token/module_api.h"
#include "token/object_replacement.h"
#include "token/object_labels.h"

namespace {

// The subject of every CA certificate object; other software that shares the
// token expects exactly these bytes, NUL included.
constexpr char kCaCertificateSubject[] = "TMPSUBJECT";

// The module is never handed bytes the caller did not give.
void RequireCertificateBytes(const CK_BYTE* certificate, CK_ULONG length) {
    if (certificate == nullptr || length == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

}  // namespace

void Container::ImportCertificate(uint32_t index, const CK_BYTE* certificate, CK_ULONG length) {
    RequireCertificateBytes(certificate, length);
    if (index == kCaCertificateIndex) {
        ImportCaCertificate(certificate, length);
        return;
    }
    RefreshFlags();
    if (info_.type == kContainerTypeNone || !info_.HasPublicKey(index)) {
        ThrowCkError(CKR_VENDOR_KEY_NOT_FOUND);
    }
    GetKeyPair(info_.type, index).ImportCertificate(certificate, length);
}

void Container::ExportCertificate(uint32_t index, CK_BYTE* output, CK_ULONG* length) {
    if (length == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (index == kCaCertificateIndex) {
        ExportCaCertificate(output, length);
        return;
    }
    RefreshFlags();
    if (info_.type == kContainerTypeNone || !info_.HasPublicKey(index)) {
        ThrowCkError(CKR_VENDOR_KEY_NOT_FOUND);
    }
    GetKeyPair(info_.type, index).ReadCertificate(output, length);
}

void Container::ImportCaCertificate(const CK_BYTE* certificate, CK_ULONG length) {
    RequireCertificateBytes(certificate, length);
    AttrTemplate create;
    const std::string label = MakeCertLabel(info_.name, kCaCertificateIndex, usesAmpLabels_);
    AddLabelledObjectRows(create, CKO_CERTIFICATE, true, label);
    create.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    create.Add(CKA_SUBJECT, kCaCertificateSubject, sizeof(kCaCertificateSubject));
    create.Add(CKA_VALUE, certificate, length);
    // The old objects go only once the new one exists; when none of them
    // can be destroyed, the new one is, and the old one stays the CA
    // certificate.
    caCertificate_ = CreateInPlaceOf(session_, create, CKO_CERTIFICATE, true, label);
}

void Container::ExportCaCertificate(CK_BYTE* output, CK_ULONG* length) {
    if (length == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (caCertificate_ == 0) {
        ThrowCkError(CKR_OBJECT_HANDLE_INVALID);
    }
    try {
        session_.ReadValueOut(caCertificate_, CKA_VALUE, output, length);
    } catch (const CkException& e) {
        // Removed by other software: one new search, then the refusal stands
        // unless another CA certificate is found.
        const CK_OBJECT_HANDLE stale = caCertificate_;
        if (!IsStaleHandleResult(GetCkErrNo(e)) || !FindCaCertificate() ||
            caCertificate_ == stale) {
            throw;
        }
        session_.ReadValueOut(caCertificate_, CKA_VALUE, output, length);
    }
}
