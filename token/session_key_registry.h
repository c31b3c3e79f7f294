// A device's session keys, by serial number, and the operations with SM2 keys
// the caller supplies, which run on the token through a temporary key pair of
// session objects ("TMPCONTAINER", key spec 1). The temporary pair searches,
// creates and destroys session objects only, so a stored container of that
// name is never touched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/algorithm_id.h"
#include "keys/key_records.h"
#include "token/mid_session_key.h"
#include "token/p11_session.h"

class SessionKeyRegistry {
public:
    // The container name of the temporary SM2 key pair.
    static constexpr const char* kTempContainerName = "TMPCONTAINER";

    // Opens the registry's read-write session; a failure is thrown.
    explicit SessionKeyRegistry(CK_SLOT_ID slotId);
    // Deletes every key not closed, without destroying their key objects.
    ~SessionKeyRegistry();
    SessionKeyRegistry(const SessionKeyRegistry&) = delete;
    SessionKeyRegistry& operator=(const SessionKeyRegistry&) = delete;

    CK_SLOT_ID GetSlotId() const { return slotId_; }
    // Tells this registry from every other of the process, those gone before
    // it included (a serial names a key only within its registry: the
    // registry of a Device made anew for a slot can give a new key the serial
    // of a key that went with the Device before).
    uint64_t GetId() const { return id_; }

    // Makes a session key and returns its serial number.
    uint32_t AddKey(SessionKeyAlg alg, const CK_BYTE* key, CK_ULONG keyLength);
    // The key of that serial; none: CKR_OBJECT_HANDLE_INVALID.
    MidSessionKey& FindKey(uint32_t serial);
    bool HasKey(uint32_t serial) const { return keys_.count(serial) != 0; }
    std::size_t KeyCount() const { return keys_.size(); }

    // The cipher calls of the key of that serial (CKR_OBJECT_HANDLE_INVALID
    // for an unknown serial, before any module call).
    void CryptInit(uint32_t serial, const CK_BYTE* iv, CK_ULONG ivLength, uint32_t mode,
                   uint32_t padding, bool encrypt);
    void CryptUpdate(uint32_t serial, const CK_BYTE* input, CK_ULONG inputLength,
                     CK_BYTE* output, CK_ULONG* outputLength, bool encrypt);
    void CryptFinal(uint32_t serial, CK_BYTE* output, CK_ULONG* outputLength, bool encrypt);
    void Crypt(uint32_t serial, const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
               CK_ULONG* outputLength, bool encrypt);

    // Destroys the key object and forgets the key. A failure leaves both.
    void CloseKey(uint32_t serial);
    // For a key no caller holds (a temporary one, or one of a call that
    // failed): the key object is destroyed, tried twice, and the key is
    // forgotten whatever the module answers. When both tries fail, the key's
    // own session closes with it and takes the session object along: the key
    // never outlives the call. An unknown serial does nothing. Nothing is
    // thrown.
    void DiscardKey(uint32_t serial) noexcept;
    // Deletes every key, in serial order, leaving their key objects.
    void Clear();

    // Operations with caller-supplied SM2 keys: import into a temporary pair,
    // one operation, destruction of the temporary objects.
    void ExtEccEncrypt(const Sm2PublicKeyData& key, const CK_BYTE* input, CK_ULONG inputLength,
                       CK_BYTE* output, CK_ULONG* outputLength);
    void ExtEccDecrypt(const Sm2PrivateKeyData& key, const CK_BYTE* input, CK_ULONG inputLength,
                       CK_BYTE* output, CK_ULONG* outputLength);
    void ExtEccVerify(const Sm2PublicKeyData& key, const CK_BYTE* data, CK_ULONG dataLength,
                      const CK_BYTE* signature, CK_ULONG signatureLength,
                      ck_algo::AlgorithmId digest);
    void ExtEccSign(const Sm2PrivateKeyData& key, const CK_BYTE* data, CK_ULONG dataLength,
                    CK_BYTE* signature, CK_ULONG* signatureLength, ck_algo::AlgorithmId digest);

private:
    std::map<uint32_t, std::unique_ptr<MidSessionKey>> keys_;
    uint64_t id_;
    CK_SLOT_ID slotId_;
    P11Session session_;
};
