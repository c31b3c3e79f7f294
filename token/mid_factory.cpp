/*
 * Turns an algorithm id into a key pair object of the matching kind, and wraps raw key bytes in a
 * session key object. The constructors do the work on the token, so an object handed back already
 * has its own open session and has run its searches or created its key.
 */
#include "token/mid_factory.h"

#include "token/ck_exception.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"

// A function-local static: the language runs its construction once, even when several threads
// arrive together.
MidFactory& MidFactory::Instance() {
    static MidFactory factory;
    return factory;
}

std::unique_ptr<MidAsymKeyPair> MidFactory::CreateKeyPair(CK_SLOT_ID slotId,
                                                          ck_algo::AlgorithmId algorithm,
                                                          bool tokenFlag,
                                                          const std::string& containerName,
                                                          uint32_t keySpec, bool usesAmpLabels) {
    switch (algorithm) {
    case ck_algo::ALG_SM2:
        return std::make_unique<MidSm2KeyPair>(algorithm, slotId, tokenFlag, containerName,
                                               keySpec, usesAmpLabels);
    case ck_algo::ALG_RSA:
        return std::make_unique<MidRsaKeyPair>(algorithm, slotId, tokenFlag, containerName,
                                               keySpec, usesAmpLabels);
    default:
        ThrowCkError(CKR_KEY_TYPE_INCONSISTENT);
    }
}

std::unique_ptr<MidSessionKey> MidFactory::CreateSessionKey(CK_SLOT_ID slotId, SessionKeyAlg alg,
                                                            const CK_BYTE* key,
                                                            CK_ULONG keyLength) {
    // The argument order changes here: the constructor takes the algorithm before the slot.
    return std::make_unique<MidSessionKey>(alg, slotId, key, keyLength);
}
