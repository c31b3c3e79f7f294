#include "token/session_key_registry.h"

#include <atomic>
#include <string>

#include "token/ck_exception.h"
#include "token/mid_factory.h"
#include "token/mid_serial.h"
#include "token/mid_sm2_key_pair.h"

namespace {

// The id of the next registry made.
std::atomic<uint64_t> g_nextRegistryId{1};

// Tries of AddKey to draw a serial number that no live key holds.
constexpr int kAddAttempts = 3;

// The temporary pair: session objects only (token flag false), key spec 1,
// labels without "&".
std::unique_ptr<MidSm2KeyPair> MakeTemporaryPair(CK_SLOT_ID slotId) {
    return std::make_unique<MidSm2KeyPair>(ck_algo::ALG_SM2, slotId, false,
                                           std::string(SessionKeyRegistry::kTempContainerName),
                                           1, false);
}

// Runs one operation on a temporary pair and destroys its objects. When the
// operation fails, the objects it imported are still destroyed (as far as the
// module lets that happen) before the failure passes on.
// The pair's session is its own and closes with it, so objects a failed
// destruction leaves end right here; a done operation is never turned into a
// failure by its cleanup.
template <class Operation>
void WithTemporaryPair(CK_SLOT_ID slotId, Operation&& operation) {
    std::unique_ptr<MidSm2KeyPair> pair = MakeTemporaryPair(slotId);
    auto destroy = [&pair] {
        try {
            pair->DestroyObjects();
        } catch (const CkException&) {
            // The objects left end with the pair's session.
        }
    };
    try {
        operation(*pair);
    } catch (...) {
        destroy();
        throw;
    }
    destroy();
}

}  // namespace

SessionKeyRegistry::SessionKeyRegistry(CK_SLOT_ID slotId)
    : id_(g_nextRegistryId.fetch_add(1)), slotId_(slotId), session_(slotId, false) {}

SessionKeyRegistry::~SessionKeyRegistry() { Clear(); }

uint32_t SessionKeyRegistry::AddKey(SessionKeyAlg alg, const CK_BYTE* key, CK_ULONG keyLength) {
    // The serial counter wraps after 2^32 objects: a number still held by a
    // live key is passed over, so no entry is ever replaced. The key takes
    // the counter's next number when it is made; the numbers in use are
    // skipped before that. Should a number in use be drawn all the same (an
    // object made elsewhere in between), the key goes again and the next
    // number is tried.
    for (int attempt = 0; attempt < kAddAttempts; ++attempt) {
        while (keys_.count(static_cast<uint32_t>(LastMidSerial() + 1)) != 0) {
            NextMidSerial();
        }
        std::unique_ptr<MidSessionKey> made =
            MidFactory::Instance().CreateSessionKey(slotId_, alg, key, keyLength);
        const uint32_t serial = made->GetId();
        if (keys_.count(serial) == 0) {
            keys_.emplace(serial, std::move(made));
            return serial;
        }
        try {
            made->DestroyKeyObject();
        } catch (const CkException&) {
            // The object ends with the key's session, closed right here.
        }
    }
    ThrowCkError(CKR_FUNCTION_FAILED);
}

MidSessionKey& SessionKeyRegistry::FindKey(uint32_t serial) {
    const auto found = keys_.find(serial);
    if (found == keys_.end()) {
        ThrowCkError(CKR_OBJECT_HANDLE_INVALID);
    }
    return *found->second;
}

void SessionKeyRegistry::CryptInit(uint32_t serial, const CK_BYTE* iv, CK_ULONG ivLength,
                                   uint32_t mode, uint32_t padding, bool encrypt) {
    FindKey(serial).CryptInit(iv, ivLength, mode, padding, encrypt);
}

void SessionKeyRegistry::CryptUpdate(uint32_t serial, const CK_BYTE* input, CK_ULONG inputLength,
                                     CK_BYTE* output, CK_ULONG* outputLength, bool encrypt) {
    FindKey(serial).CryptUpdate(input, inputLength, output, outputLength, encrypt);
}

void SessionKeyRegistry::CryptFinal(uint32_t serial, CK_BYTE* output, CK_ULONG* outputLength,
                                    bool encrypt) {
    FindKey(serial).CryptFinal(output, outputLength, encrypt);
}

void SessionKeyRegistry::Crypt(uint32_t serial, const CK_BYTE* input, CK_ULONG inputLength,
                               CK_BYTE* output, CK_ULONG* outputLength, bool encrypt) {
    FindKey(serial).Crypt(input, inputLength, output, outputLength, encrypt);
}

void SessionKeyRegistry::CloseKey(uint32_t serial) {
    FindKey(serial).DestroyKeyObject();
    keys_.erase(serial);
}

void SessionKeyRegistry::DiscardKey(uint32_t serial) noexcept {
    const auto found = keys_.find(serial);
    if (found == keys_.end()) {
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            found->second->DestroyKeyObject();
            break;
        } catch (...) {
            // Once more; after that the session goes, and the object with it.
        }
    }
    keys_.erase(found);
}

void SessionKeyRegistry::Clear() {
    // The map runs in serial order; each key's session closes with it.
    for (auto& entry : keys_) {
        entry.second.reset();
    }
    keys_.clear();
}

void SessionKeyRegistry::ExtEccEncrypt(const Sm2PublicKeyData& key, const CK_BYTE* input,
                                       CK_ULONG inputLength, CK_BYTE* output,
                                       CK_ULONG* outputLength) {
    WithTemporaryPair(slotId_, [&](MidSm2KeyPair& pair) {
        pair.ImportPublicKey(key);
        pair.Encrypt(input, inputLength, output, outputLength);
    });
}

void SessionKeyRegistry::ExtEccDecrypt(const Sm2PrivateKeyData& key, const CK_BYTE* input,
                                       CK_ULONG inputLength, CK_BYTE* output,
                                       CK_ULONG* outputLength) {
    WithTemporaryPair(slotId_, [&](MidSm2KeyPair& pair) {
        pair.ImportPrivateKey(key);
        pair.Decrypt(input, inputLength, output, outputLength);
    });
}

void SessionKeyRegistry::ExtEccVerify(const Sm2PublicKeyData& key, const CK_BYTE* data,
                                      CK_ULONG dataLength, const CK_BYTE* signature,
                                      CK_ULONG signatureLength, ck_algo::AlgorithmId digest) {
    WithTemporaryPair(slotId_, [&](MidSm2KeyPair& pair) {
        pair.ImportPublicKey(key);
        pair.Verify(data, dataLength, signature, signatureLength, digest);
    });
}

void SessionKeyRegistry::ExtEccSign(const Sm2PrivateKeyData& key, const CK_BYTE* data,
                                    CK_ULONG dataLength, CK_BYTE* signature,
                                    CK_ULONG* signatureLength, ck_algo::AlgorithmId digest) {
    WithTemporaryPair(slotId_, [&](MidSm2KeyPair& pair) {
        pair.ImportPrivateKey(key);
        pair.Sign(data, dataLength, signature, signatureLength, digest);
    });
}
