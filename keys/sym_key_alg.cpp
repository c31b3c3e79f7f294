#include "keys/sym_key_alg.h"

#include <map>

#include "token/ck_exception.h"

void LookupSymAlg(ULONG algId, SessionKeyAlg& alg, uint32_t& mode) {
    // Built for each call; it is six rows.
    const std::map<ULONG, SessionKeyAlg> ciphers = {
        {SGD_SM1_ECB, SESSION_KEY_SM1},     {SGD_SM1_CBC, SESSION_KEY_SM1},
        {SGD_SSF33_ECB, SESSION_KEY_SSF33}, {SGD_SSF33_CBC, SESSION_KEY_SSF33},
        {SGD_SMS4_ECB, SESSION_KEY_SM4},    {SGD_SMS4_CBC, SESSION_KEY_SM4},
    };
    const auto it = ciphers.find(algId);
    if (it == ciphers.end()) {
        ThrowCkError(SAR_INVALIDPARAMERR);
    }
    alg = it->second;
    mode = (algId & 0xFu) == 1 ? SESSION_KEY_MODE_ECB : SESSION_KEY_MODE_CBC;
}
