// A work buffer whose bytes are overwritten with zeros before its memory is
// released, for blocks that may hold key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/openssl_legacy.h"

namespace ck_algo {

class WipedBuffer {
public:
    explicit WipedBuffer(size_t size) : bytes_(size, 0) {}
    ~WipedBuffer() {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        }
    }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace ck_algo
