#include "keys/key_records.h"

#include "algo/openssl_legacy.h"

void WipeKeyBytes(std::vector<uint8_t>& s) {
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
}
