// An SM2 key pair of a container on the token (or the temporary pair of the
// session-key registry): labels name[&]SM2Key1/2 and name[&]Cert1/2, the
// module's SM2 encryption and its SM2 signature over a 32-byte digest.
#pragma once

#include <cstdint>
#include <string>

#include <p11-kit/pkcs11.h>

#include "keys/key_records.h"
#include "token/mid_asym_key_pair.h"

class MidSm2KeyPair : public MidAsymKeyPair {
public:
    // Builds the labels and mechanisms, then looks for the public key (reading
    // its size) and the certificate. A failure is thrown; no pair results.
    MidSm2KeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                  const std::string& containerName, uint32_t keySpec, bool usesAmpLabels);
    ~MidSm2KeyPair() override;

    // Creates the private key from D; a token pair whose private key is not
    // known needs a logged-in user. The old private key is destroyed once the
    // new one exists.
    void ImportPrivateKey(const Sm2PrivateKeyData& key);
    // Creates the public key from X and Y, replacing the old one.
    void ImportPublicKey(const Sm2PublicKeyData& key);
    // Both keys at once: the old pair goes only once the new public and
    // private keys exist; a failure leaves the old pair in place.
    void ImportKeyPair(const Sm2PublicKeyData& publicKey, const Sm2PrivateKeyData& privateKey);
    // Reads X and Y of the public key, each key bits / 8 bytes; tag 0x80000001.
    void ExportPublicKey(Sm2PublicKeyData& out);

protected:
    void SetMechanisms() override;
    void BuildLabels() override;
    void ReadKeyBits() override;
    void DoGenerate(uint32_t bits) override;

private:
    void PrivateKeyTemplate(const Sm2PrivateKeyData& key, AttrTemplate& t) const;
    void PublicKeyTemplate(const Sm2PublicKeyData& key, AttrTemplate& t) const;
};
