// An RSA key pair of a container on the token: labels name[&]RSAKey1/2 and
// name[&]Cert1/2, PKCS#1 v1.5 encryption, and the module's RSA signature
// mechanisms for SHA-1 and MD5 (raw private-key operations on a block the
// library has padded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "keys/key_records.h"
#include "token/mid_asym_key_pair.h"

class MidRsaKeyPair : public MidAsymKeyPair {
public:
    // Builds the labels and mechanisms, then looks for the public key (reading
    // its size) and the certificate. A failure is thrown; no pair results.
    MidRsaKeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                  const std::string& containerName, uint32_t keySpec, bool usesAmpLabels);
    ~MidRsaKeyPair() override;

    // Creates the private key from n, e and the five CRT values (no d); a
    // token pair whose private key is not known needs a logged-in user. The
    // old private key is destroyed once the new one exists.
    void ImportPrivateKey(const RsaPrivateKeyData& key);
    // Creates the public key from n and e, replacing the old one.
    void ImportPublicKey(const RsaPublicKeyData& key);
    // The private key and the public key of its n and e at once: the old pair
    // goes only once both new keys exist; a failure leaves it in place.
    void ImportKeyPair(const RsaPrivateKeyData& key);
    // Reads n and e of the public key: tag 1, e right-aligned in 4 bytes.
    void ExportPublicKey(RsaPublicKeyData& out);

protected:
    void SetMechanisms() override;
    void BuildLabels() override;
    void ReadKeyBits() override;
    void DoGenerate(uint32_t bits) override;

private:
    void PrivateKeyTemplate(const RsaPrivateKeyData& key, AttrTemplate& t) const;
    void PublicKeyTemplate(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e,
                           AttrTemplate& t) const;
};
