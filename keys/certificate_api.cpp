// The exported certificate functions: a container's two key-pair
// certificates (chosen by bSignFlag) and its CA certificate, written and read
// as opaque bytes through the registered Container.
#include "device/api_frame.h"
#include "device/ulong_out.h"
#include "keys/container.h"
#include "keys/container_info.h"
#include "keys/container_lookup.h"
#include "skf.h"

namespace {

// Any nonzero flag names the signing certificate.
uint32_t CertificateIndex(BOOL signFlag) { return signFlag != 0 ? kKeySpecSign : kKeySpecEncrypt; }

// An empty certificate is refused before the token is asked anything.
void RequireCertificate(const BYTE* certificate, ULONG length) {
    if (certificate == nullptr || length == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

void ImportByIndex(HCONTAINER container, uint32_t index, const BYTE* certificate, ULONG length) {
    RequireArgs(container);
    RequireCertificate(certificate, length);
    ContainerOfHandle(container).ImportCertificate(index, certificate, length);
}

void ExportByIndex(HCONTAINER container, uint32_t index, BYTE* certificate, ULONG* length) {
    RequireArgs(container, length);
    UlongOut out(length);
    ContainerOfHandle(container).ExportCertificate(index, certificate, out.get());
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                              ULONG ulCertLen) {
    return RunInFrame(
        [&] { ImportByIndex(hContainer, CertificateIndex(bSignFlag), pbCert, ulCertLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                              ULONG* pulCertLen) {
    return RunInFrame(
        [&] { ExportByIndex(hContainer, CertificateIndex(bSignFlag), pbCert, pulCertLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_ImportCACertificate(HCONTAINER hContainer, BYTE* pbCert,
                                                ULONG ulCertLen) {
    return RunInFrame([&] { ImportByIndex(hContainer, kCaCertificateIndex, pbCert, ulCertLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert,
                                                ULONG* pulCertLen) {
    return RunInFrame([&] { ExportByIndex(hContainer, kCaCertificateIndex, pbCert, pulCertLen); });
}

}  // extern "C"
