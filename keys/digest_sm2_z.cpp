#include "keys/digest_sm2_z.h"

#include <memory>

#include "algo/alg_factory.h"
#include "keys/blob_codec.h"
#include "keys/key_records.h"
#include "token/ck_exception.h"

namespace {

// The recommended 256-bit curve of SM2: a, b, Gx, Gy, big-endian, in the
// order in which they enter Z.
const uint8_t kCurveConstants[4 * 32] = {
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // Gx
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    // Gy
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

constexpr uint32_t kZOutputRoom = 60;
constexpr std::size_t kCoordinateLength = 32;

}  // namespace

void ComputeSm2Z(const BYTE* id, ULONG idLength, const ECCPUBLICKEYBLOB* publicKey,
                 std::vector<uint8_t>& z) {
    if (publicKey == nullptr || id == nullptr) {
        ThrowCkError(SAR_INVALIDPARAMERR);
    }
    Sm2PublicKeyData key;
    GetBlobCodec().DecodeEccPublicBlob(*publicKey, key);
    if (key.X.size() != kCoordinateLength || key.Y.size() != kCoordinateLength) {
        ThrowCkError(SAR_INDATAERR);
    }

    // The bit length is taken modulo 65536 on purpose: that is what the
    // 16-bit ENTL field can carry.
    const uint32_t bits = static_cast<uint32_t>(idLength) * 8u;
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};

    std::vector<uint8_t> tail(kCurveConstants, kCurveConstants + sizeof(kCurveConstants));
    tail.insert(tail.end(), key.X.begin(), key.X.end());
    tail.insert(tail.end(), key.Y.begin(), key.Y.end());

    // Fed piece by piece, so that an ID of any length is digested as given
    // without a 32-bit length of the whole input overflowing.
    std::unique_ptr<ck_algo::IAlgDigest> sm3(ck_algo::CreateDigest(ck_algo::ALG_SM3));
    sm3->Init();
    sm3->Update(entl, sizeof(entl));
    if (idLength != 0) {
        sm3->Update(id, idLength);
    }
    sm3->Update(tail.data(), static_cast<uint32_t>(tail.size()));
    z.assign(kZOutputRoom, 0);
    uint32_t written = kZOutputRoom;
    sm3->Final(z.data(), &written);
    z.resize(written);
}
