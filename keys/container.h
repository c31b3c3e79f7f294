// One container of one device, as this process knows it: the container's
// data object and CA certificate on the token, the label form and type learnt
// from the key objects found, the flags callers read (ContainerInfo), and the
// container's key pairs, made on first use.
//
// A container on the token is a CKO_DATA object (CKA_APPLICATION "qz11csp",
// CKA_LABEL the name) plus key and certificate objects labelled name [&]
// suffix. Other software that uses the token sees the same containers, so the
// templates below must not change.
//
// The Container owns a read-write session of its own. It never owns the
// objects on the token: destroying it leaves them in place. It has no lock;
// it is used only under the library's call mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/algorithm_id.h"
#include "keys/container_info.h"
#include "keys/key_records.h"
#include "token/p11_session.h"

class MidAsymKeyPair;
class MidRsaKeyPair;
class MidSm2KeyPair;

class Container {
public:
    // The CKA_APPLICATION value of container data objects: seven characters
    // and their NUL, eight bytes.
    static constexpr char kApplicationValue[] = "qz11csp";
    static constexpr CK_ULONG kApplicationValueLength = sizeof(kApplicationValue);

    // Opens the container's session; a failure is thrown and no Container
    // results. Nothing is looked up yet.
    Container(CK_SLOT_ID slotId, const std::string& name);
    // Deletes the key pairs; the objects on the token stay.
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The container must exist on the token (else
    // CKR_VENDOR_CONTAINER_NOT_FOUND); finds its CA certificate.
    void Open();
    // The container must not exist on the token (else
    // CKR_VENDOR_CONTAINER_EXISTS); creates its data object.
    void Create();
    // The container must exist on the token (else
    // CKR_VENDOR_CONTAINER_NOT_FOUND); destroys its key pairs' objects, its
    // CA certificate and its data object, then every other key, certificate
    // and data object under its name (both algorithms, both label forms),
    // stopping at the first failure. With no user logged in, private keys
    // cannot be seen: CKR_USER_NOT_LOGGED_IN before anything is destroyed
    // unless the container surely holds no key (SurelyKeyless).
    void DestroyObjects();
    // True only for a container this object created that, since, showed no
    // key: no key object or key-pair certificate under its name was found and
    // none of its key pairs held a key. A container opened from the token
    // may hold private keys that a search without a login does not see.
    bool SurelyKeyless() {
        NoteKeysOfPairs();
        return surelyKeyless_;
    }
    // Ends SurelyKeyless: keys may be under the name (an earlier Container
    // of the name knew of some).
    void NoteKeysMayRemain() { surelyKeyless_ = false; }
    // After a logout: the key pairs drop their private-key handles.
    void ForgetPrivateKeys();
    // The five searches of the existence test, all of them, or-ed.
    bool ExistsOnToken();

    // Brings the key and certificate flags up to date and returns them.
    const ContainerInfo& RefreshFlags();
    // The flags as last refreshed.
    const ContainerInfo& Info() const { return info_; }

    // The key pair of spec, made on first use. Fixes the container type to
    // type (1 RSA, 2 SM2) when it has none; a container of the other type
    // fails with CKR_KEY_TYPE_INCONSISTENT.
    MidAsymKeyPair& GetKeyPair(uint32_t type, KeySpec spec);
    // GetKeyPair of the RSA or SM2 type, as the pair's own class. A cached
    // pair of the other kind fails with CKR_KEY_TYPE_INCONSISTENT.
    MidRsaKeyPair& GetRsaKeyPair(KeySpec spec);
    MidSm2KeyPair& GetSm2KeyPair(KeySpec spec);

    // CKR_VENDOR_KEY_NOT_FOUND unless the container has a type and the
    // public key of spec (after a refresh).
    void RequireKey(KeySpec spec);

    // CKR_ENCRYPTED_DATA_LEN_RANGE when an RSA cipher text of length would
    // be longer than the modulus of the RSA key pair of spec (256 bytes, the
    // longest, when the token reports no size), so that no byte past the
    // modulus' length is read.
    void RequireRsaCipherLength(KeySpec spec, CK_ULONG length);
    // The key pair of spec decrypts; arguments reach the module unchanged.
    void Decrypt(KeySpec spec, const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                 CK_ULONG* outputLength);
    // The signing key pair signs data as given, with its mechanism for digest.
    void Sign(ck_algo::AlgorithmId digest, const CK_BYTE* data, CK_ULONG dataLength,
              CK_BYTE* signature, CK_ULONG* signatureLength);
    // Writes an RSA key pair into the encryption pair: the private key and
    // the public key made from its modulus and exponent, both created before
    // the old pair's keys are destroyed.
    void ImportRsaKeyPair(const RsaPrivateKeyData& key);

    // The searches of the existence test.
    bool DetectKey(KeySpec spec, ck_algo::AlgorithmId algorithm);
    bool FindPublicKey(const std::string& label);
    bool FindDataObject();

    // Deletes every cached key pair.
    void ReleaseKeyPairs();

    // Certificates by index: 0 the CA certificate (kept by the Container
    // itself), 1 and 2 those of the key pairs of that key spec, which the
    // container must hold the public key of (else CKR_VENDOR_KEY_NOT_FOUND).
    // The bytes are stored and returned unparsed; an empty certificate is
    // refused with CKR_ARGUMENTS_BAD before any module call. The export
    // follows the length-query convention.
    void ImportCertificate(uint32_t index, const CK_BYTE* certificate, CK_ULONG length);
    void ExportCertificate(uint32_t index, CK_BYTE* output, CK_ULONG* length);
    // The CA certificate object: the new one is created before the old one is
    // destroyed; any failure leaves the old one in place. The export of a
    // container without one fails with CKR_OBJECT_HANDLE_INVALID and leaves
    // the length alone.
    void ImportCaCertificate(const CK_BYTE* certificate, CK_ULONG length);
    void ExportCaCertificate(CK_BYTE* output, CK_ULONG* length);

    // For the certificate operations.
    P11Session& Session() { return session_; }
    const std::string& Name() const { return info_.name; }
    bool UsesAmpLabels() const { return usesAmpLabels_; }
    CK_OBJECT_HANDLE DataObjectHandle() const { return dataObject_; }
    CK_OBJECT_HANDLE CaCertificateHandle() const { return caCertificate_; }
    void SetCaCertificateHandle(CK_OBJECT_HANDLE handle) { caCertificate_ = handle; }

private:
    // Every key, certificate and data object under the container's name, in
    // both label forms (the "&" form unless AmpFormOwnedElsewhere) and of
    // both algorithms; true when keys or key-pair certificates are among
    // them.
    bool FindNamedObjects(std::vector<CK_OBJECT_HANDLE>& out);
    // The CA certificate search; its one hit, or 0, becomes the handle.
    bool FindCaCertificate();
    // True when a container data object is named name + "&": the labels
    // name + "&" + suffix are then that container's (its plain form), not
    // the "&" form of this one.
    bool AmpFormOwnedElsewhere();
    // A cached key pair that holds a key or certificate handle ends
    // SurelyKeyless.
    void NoteKeysOfPairs();

    CK_SLOT_ID slotId_;
    P11Session session_;
    CK_OBJECT_HANDLE dataObject_ = 0;
    CK_OBJECT_HANDLE caCertificate_ = 0;
    bool usesAmpLabels_ = false;
    bool surelyKeyless_ = false;
    ContainerInfo info_;
    std::map<KeySpec, std::unique_ptr<MidAsymKeyPair>> keyPairs_;
};
