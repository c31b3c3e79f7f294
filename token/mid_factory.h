// Makes the token objects on the heap: key pairs for containers and session
// keys for the session-key registry. The caller owns what it gets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>

#include "algo/algorithm_id.h"
#include "token/mid_asym_key_pair.h"
#include "token/mid_session_key.h"

class MidFactory {
public:
    // The process-wide instance, made on first use.
    static MidFactory& Instance();

    // A MidSm2KeyPair for 0x110, a MidRsaKeyPair for 0x100; any other
    // algorithm: CKR_KEY_TYPE_INCONSISTENT, and nothing is made (no session
    // is opened). A failure of the constructor passes on unchanged.
    std::unique_ptr<MidAsymKeyPair> CreateKeyPair(CK_SLOT_ID slotId,
                                                  ck_algo::AlgorithmId algorithm,
                                                  bool tokenFlag,
                                                  const std::string& containerName,
                                                  uint32_t keySpec, bool usesAmpLabels);

    // A session key of that algorithm holding the key bytes.
    std::unique_ptr<MidSessionKey> CreateSessionKey(CK_SLOT_ID slotId, SessionKeyAlg alg,
                                                    const CK_BYTE* key, CK_ULONG keyLength);

private:
    MidFactory() = default;
};
