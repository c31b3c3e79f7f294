// Conversions between the callers' ECC and RSA blobs and the key records or
// byte strings inside the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/rsa_components.h"
#include "keys/blob_codec.h"
#include "token/ck_exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs f and turns its outcome into one number: the code carried by a CkException, or -1 when
// nothing is thrown, so a test can compare success and failure alike. An exception of another type
// isn't caught here and fails the test through gtest.
template <typename F>
long ThrownValue(F f) {
    try {
        f();
    } catch (const CkException& e) {
        return static_cast<long>(GetCkErrNo(e));
    }
    return -1;
}

// Neighbouring bytes differ, so a shifted, reversed or swapped copy can't compare equal. Values
// wrap after 0xFF; Sequence(128, 0x80) just avoids that, ending at 0xFF.
Bytes Sequence(size_t length, uint8_t start) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

const BlobCodec& codec = GetBlobCodec();

TEST(EccBlobs, BitLenOtherThan256IsRefusedBeforeAnythingIsWritten) {
    // 255 and 257 sit on either side of the accepted length; 512 is the full width of a 64-byte
    // coordinate field, which must not be taken for a key length.
    for (ULONG bitLen : {0u, 192u, 255u, 257u, 512u}) {
        ECCPUBLICKEYBLOB pub = {};
        pub.BitLen = bitLen;
        Sm2PublicKeyData pubOut;
        EXPECT_EQ(SAR_INDATAERR, ThrownValue([&] { codec.DecodeEccPublicBlob(pub, pubOut); })) << bitLen;
        EXPECT_TRUE(pubOut.X.empty() && pubOut.Y.empty());
        EXPECT_EQ(0u, pubOut.tag);
        ECCPRIVATEKEYBLOB priv = {};
        priv.BitLen = bitLen;
        Sm2PrivateKeyData privOut;
        EXPECT_EQ(SAR_INDATAERR, ThrownValue([&] { codec.DecodeEccPrivateBlob(priv, privOut); })) << bitLen;
        EXPECT_TRUE(privOut.D.empty());
    }
}

// Each field is 64 bytes wide and holds a 32-byte number at its end, so X comes from offsets 32 to
// 63. Public keys and signatures need zeros in front of it; the private key decoder ignores what
// stands there.
TEST(EccBlobs, DecodeTakesTheLast32BytesOfEachField) {
    ECCPUBLICKEYBLOB pub = {};
    pub.BitLen = 256;
    const Bytes x = Sequence(32, 0x10), y = Sequence(32, 0x80);
    std::memcpy(pub.XCoordinate + 32, x.data(), 32);
    std::memcpy(pub.YCoordinate + 32, y.data(), 32);
    Sm2PublicKeyData out;
    codec.DecodeEccPublicBlob(pub, out);
    EXPECT_EQ(0x110u, out.tag);
    EXPECT_EQ(x, out.X);
    EXPECT_EQ(y, out.Y);
    // A nonzero byte before a coordinate would make a second blob of the
    // same key: refused before anything is written. So for r and s.
    ECCSIGNATUREBLOB sig = {};
    std::memcpy(sig.r + 32, x.data(), 32);
    std::memcpy(sig.s + 32, y.data(), 32);
    Bytes rs;
    codec.DecodeEccSignatureBlob(sig, rs);
    EXPECT_EQ(64u, rs.size());
    for (size_t field : {0, 1}) {
        // Offsets 0 and 31 are the two ends of the padding. Offset 32 already belongs to the
        // number, so a check that stops one byte early would miss 31.
        for (size_t at : {0, 31}) {
            // A new copy for each case keeps exactly one byte wrong, so the refusal can't come
            // from an earlier change.
            ECCPUBLICKEYBLOB badPub = pub;
            (field == 0 ? badPub.XCoordinate : badPub.YCoordinate)[at] = 1;
            Sm2PublicKeyData none;
            EXPECT_EQ(SAR_INDATAERR, ThrownValue([&] { codec.DecodeEccPublicBlob(badPub, none); }));
            EXPECT_TRUE(none.X.empty() && none.Y.empty());
            ECCSIGNATUREBLOB badSig = sig;
            (field == 0 ? badSig.r : badSig.s)[at] = 1;
            Bytes nothing;
            EXPECT_EQ(SAR_INDATAERR,
                      ThrownValue([&] { codec.DecodeEccSignatureBlob(badSig, nothing); }));
            EXPECT_TRUE(nothing.empty());
        }
    }

    ECCPRIVATEKEYBLOB priv;
    // The 0x55 filler leaves the first half of PrivateKey nonzero, and decoding must still
    // succeed. BitLen has to be set after the fill, or the length check would refuse the blob.
    std::memset(&priv, 0x55, sizeof(priv));
    priv.BitLen = 256;
    std::memcpy(priv.PrivateKey + 32, x.data(), 32);
    Sm2PrivateKeyData d;
    codec.DecodeEccPrivateBlob(priv, d);
    EXPECT_EQ(0x110u, d.tag);
    EXPECT_EQ(x, d.D);
}

TEST(EccBlobs, EncodePublicRightAlignsAndZeroFills) {
    Sm2PublicKeyData key;
    key.X = Sequence(32, 1);
    key.Y = Sequence(32, 100);
    ECCPUBLICKEYBLOB blob;
    // Filling with 0xCC first shows that the encoder itself writes the zeros, rather than relying
    // on a cleared blob.
    std::memset(&blob, 0xCC, sizeof(blob));
    codec.EncodeEccPublicBlob(key, blob);
    EXPECT_EQ(256u, blob.BitLen);
    EXPECT_EQ(Bytes(32, 0), Bytes(blob.XCoordinate, blob.XCoordinate + 32));
    EXPECT_EQ(key.X, Bytes(blob.XCoordinate + 32, blob.XCoordinate + 64));
    EXPECT_EQ(Bytes(32, 0), Bytes(blob.YCoordinate, blob.YCoordinate + 32));
    EXPECT_EQ(key.Y, Bytes(blob.YCoordinate + 32, blob.YCoordinate + 64));

    // The way back depends on those zeros, because the decoder refuses a public blob with nonzero
    // padding.
    Sm2PublicKeyData back;
    codec.DecodeEccPublicBlob(blob, back);
    EXPECT_EQ(key.X, back.X);
    EXPECT_EQ(key.Y, back.Y);
}

// An ECCCIPHERBLOB with room for `room` bytes of Cipher.
struct CipherBlobBuffer {
    // Cipher starts at 164: two coordinates of 64 bytes, 32 of HASH and 4 of CipherLen. The 8
    // bytes after the room stay 0xCC unless something writes too far.
    explicit CipherBlobBuffer(size_t room) : bytes(164 + room + 8, 0xCC) {}
    // The reference points into bytes, so that vector must not be resized while the reference is
    // in use.
    ECCCIPHERBLOB& blob() { return *reinterpret_cast<ECCCIPHERBLOB*>(bytes.data()); }
    const uint8_t* cipher() const { return bytes.data() + 164; }
    std::vector<uint8_t> bytes;
};

// The blob stores HASH before the cipher text, while the byte string puts it last: 16 bytes of
// cipher text give 64 + 16 + 32 = 112. The padding before X and Y is still 0xCC here, and the
// decoder accepts it, unlike in a public key blob.
TEST(EccCipherBlob, DecodeOrdersXYCipherHash) {
    for (ULONG cipherLen : {0u, 16u, 32u}) {
        CipherBlobBuffer buffer(cipherLen);
        ECCCIPHERBLOB& blob = buffer.blob();
        std::memcpy(blob.XCoordinate + 32, Sequence(32, 0x00).data(), 32);
        std::memcpy(blob.YCoordinate + 32, Sequence(32, 0x20).data(), 32);
        std::memcpy(blob.HASH, Sequence(32, 0x80).data(), 32);
        blob.CipherLen = cipherLen;
        const Bytes c2 = Sequence(cipherLen, 0x40);
        std::copy(c2.begin(), c2.end(), buffer.bytes.begin() + 164);
        Bytes out;
        codec.DecodeEccCipherBlob(blob, out);
        Bytes expected = Sequence(64, 0x00);
        const Bytes c3 = Sequence(32, 0x80);
        expected.insert(expected.end(), c2.begin(), c2.end());
        expected.insert(expected.end(), c3.begin(), c3.end());
        EXPECT_EQ(expected, out) << cipherLen;
    }
    // Any length an encryption makes; an envelope's limit only where asked.
    CipherBlobBuffer buffer(33);
    buffer.blob().CipherLen = 33;
    Bytes out;
    codec.DecodeEccCipherBlob(buffer.blob(), out);
    EXPECT_EQ(96u + 33u, out.size());
    // Without clearing, the 129 bytes of the previous call would remain and the final emptiness
    // check would say nothing about the refused one.
    out.clear();
    EXPECT_EQ(SAR_INDATAERR, ThrownValue([&] {
                  codec.DecodeEccCipherBlob(buffer.blob(), out, BlobCodec::kEnvelopeCipherLength);
              }));
    EXPECT_TRUE(out.empty());
}

// CipherLen works both ways: the caller passes the room, and the encoder stores the length needed,
// 112 - 96 = 16, whether or not it fits. Room for 15 is refused and 16 is just enough.
TEST(EccCipherBlob, EncodeChecksTheRoomFirst) {
    Bytes cipherText = Sequence(112, 0);  // x, y, 16 bytes of C2, C3
    struct Case {
        ULONG room;
        bool fits;
    } cases[] = {{0, false}, {15, false}, {16, true}, {40, true}};
    for (const Case& c : cases) {
        CipherBlobBuffer buffer(c.room);
        // Taken before CipherLen is set, so its bytes 160 to 163 are still 0xCC. That is why they
        // are copied back over the result before the two buffers are compared.
        const Bytes before = buffer.bytes;
        buffer.blob().CipherLen = c.room;
        const long result = ThrownValue([&] { codec.EncodeEccCipherBlob(cipherText, buffer.blob()); });
        EXPECT_EQ(16u, buffer.blob().CipherLen) << c.room;
        if (!c.fits) {
            EXPECT_EQ(SAR_BUFFER_TOO_SMALL, result);
            Bytes after = buffer.bytes;
            std::memcpy(after.data() + 160, before.data() + 160, 4);  // only CipherLen changed
            EXPECT_EQ(before, after);
            continue;
        }
        EXPECT_EQ(-1, result);
        const ECCCIPHERBLOB& blob = buffer.blob();
        EXPECT_EQ(Bytes(32, 0), Bytes(blob.XCoordinate, blob.XCoordinate + 32));
        EXPECT_EQ(Sequence(32, 0), Bytes(blob.XCoordinate + 32, blob.XCoordinate + 64));
        EXPECT_EQ(Bytes(32, 0), Bytes(blob.YCoordinate, blob.YCoordinate + 32));
        EXPECT_EQ(Sequence(32, 32), Bytes(blob.YCoordinate + 32, blob.YCoordinate + 64));
        EXPECT_EQ(Sequence(16, 64), Bytes(buffer.cipher(), buffer.cipher() + 16));
        EXPECT_EQ(Sequence(32, 80), Bytes(blob.HASH, blob.HASH + 32));
        EXPECT_EQ(0xCC, buffer.cipher()[16]) << "nothing written past the cipher text";

        Bytes back;
        // With room for 40, decoding gives back 112 bytes because CipherLen now holds 16, not the
        // room.
        codec.DecodeEccCipherBlob(blob, back);
        EXPECT_EQ(cipherText, back);
    }
    CipherBlobBuffer buffer(0);
    buffer.blob().CipherLen = 0;
    // 95 is one byte less than X, Y and the hash need even with no cipher text. The input's length
    // is reported as a bad argument, not as a lack of room.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec.EncodeEccCipherBlob(Bytes(95), buffer.blob()); }));
}

TEST(EccSignatureBlob, HalvesAreRightAligned) {
    Bytes rs = Sequence(64, 1);
    rs.push_back(0xEE);  // bytes beyond r || s are not used
    ECCSIGNATUREBLOB blob;
    std::memset(&blob, 0xCC, sizeof(blob));
    codec.EncodeEccSignatureBlob(rs, blob);
    EXPECT_EQ(Bytes(32, 0), Bytes(blob.r, blob.r + 32));
    EXPECT_EQ(Sequence(32, 1), Bytes(blob.r + 32, blob.r + 64));
    EXPECT_EQ(Bytes(32, 0), Bytes(blob.s, blob.s + 32));
    EXPECT_EQ(Sequence(32, 33), Bytes(blob.s + 32, blob.s + 64));
    Bytes back;
    codec.DecodeEccSignatureBlob(blob, back);
    EXPECT_EQ(Sequence(64, 1), back);
    // One byte short of r and s together; a longer input, like the 65 bytes above, is accepted.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec.EncodeEccSignatureBlob(Bytes(63), blob); }));
}

TEST(RsaRecords, EncodePublicBlob) {
    RsaPublicKeyData key;
    // Starting at 0x80 sets the top bit, so 128 bytes make a full 1024-bit modulus. It fills the
    // second half of the 256-byte field.
    key.n = Sequence(128, 0x80);
    key.e = {0, 1, 0, 1};
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0xCC, sizeof(blob));
    codec.EncodeRsaPublicBlob(key, blob);
    EXPECT_EQ(static_cast<ULONG>(SGD_RSA), blob.AlgID);
    EXPECT_EQ(1024u, blob.BitLen);
    EXPECT_EQ(Bytes(128, 0), Bytes(blob.Modulus, blob.Modulus + 128));
    EXPECT_EQ(key.n, Bytes(blob.Modulus + 128, blob.Modulus + 256));
    EXPECT_EQ(key.e, Bytes(blob.PublicExponent, blob.PublicExponent + 4));

    key.n = Bytes(257, 1);  // cannot be placed
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec.EncodeRsaPublicBlob(key, blob); }));
}

// The exponent is left-padded with zeros to four bytes, or stripped of leading zeros down to four.
// What counts is the significant bytes: {0, 0, 1, 0, 1} fits, {1, 0, 0, 0, 1} doesn't.
TEST(RsaRecords, ExponentBecomesFourBytes) {
    struct Case {
        Bytes e;
        Bytes expected;  // empty: refused
    } cases[] = {
        {{1, 0, 1}, {0, 1, 0, 1}},
        {{3}, {0, 0, 0, 3}},
        {{0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
        {{0, 0, 1, 0, 1}, {0, 1, 0, 1}},  // leading zeros beyond four bytes are dropped
        {{1, 0, 0, 0, 1}, {}},            // five significant bytes do not fit
    };
    for (const Case& c : cases) {
        ck_algo::RsaPublicComponents in;
        in.n = Sequence(64, 1);
        in.e = c.e;
        RsaPublicKeyData out;
        if (c.expected.empty()) {
            EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec.ConvertRsaPublicComponents(in, out); }));
            continue;
        }
        codec.ConvertRsaPublicComponents(in, out);
        EXPECT_EQ(0x100u, out.tag);
        EXPECT_EQ(in.n, out.n);
        EXPECT_EQ(c.expected, out.e);
    }
}

// Short values such as the 127-byte d or the 62-byte iqmp are passed on without padding; e alone
// is brought to four bytes. p, q and dmq1 share a length, so their different starting bytes are
// what reveals a swap.
TEST(RsaRecords, PrivateComponentsKeepTheirOwnLengths) {
    ck_algo::RsaPrivateComponents in;
    in.n = Sequence(128, 1);
    in.e = {1, 0, 1};
    in.d = Sequence(127, 2);
    in.p = Sequence(64, 3);
    in.q = Sequence(64, 4);
    in.dmp1 = Sequence(63, 5);
    in.dmq1 = Sequence(64, 6);
    in.iqmp = Sequence(62, 7);
    RsaPrivateKeyData out;
    codec.ConvertRsaPrivateComponents(in, out);
    EXPECT_EQ(0x100u, out.tag);
    EXPECT_EQ(in.n, out.n);
    EXPECT_EQ(Bytes({0, 1, 0, 1}), out.e);
    EXPECT_EQ(in.d, out.d);
    EXPECT_EQ(in.p, out.p);
    EXPECT_EQ(in.q, out.q);
    EXPECT_EQ(in.dmp1, out.dp);
    EXPECT_EQ(in.dmq1, out.dq);
    EXPECT_EQ(in.iqmp, out.qinv);
}

}  // namespace
