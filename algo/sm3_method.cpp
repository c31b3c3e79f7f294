/*
 * Wraps the SM3 functions as OpenSSL digest records. Each getter builds its record on first call,
 * and OpenSSL then runs the callbacks on a state it allocates per digest context. An init callback
 * must run first, since it sets the chaining value and the digest length that the shared update
 * and final callbacks rely on.
 */
#include "algo/sm3_method.h"

#include <memory>

#include "algo/sm3.h"

namespace ck_algo {
namespace {

// Valid only because MakeMethod sets the app data size to sizeof(Sm3Context).
Sm3Context& ContextOf(EVP_MD_CTX* ctx) {
    return *static_cast<Sm3Context*>(EVP_MD_CTX_md_data(ctx));
}

struct MethodDeleter {
    void operator()(EVP_MD* md) const { EVP_MD_meth_free(md); }
};
using MethodPtr = std::unique_ptr<EVP_MD, MethodDeleter>;

// Builds one record. The result size is the only field in which the three
// records differ, apart from the type number and the init callback.
MethodPtr MakeMethod(int type, int resultSize, int (*init)(EVP_MD_CTX*)) {
    MethodPtr md(EVP_MD_meth_new(type, SM3_METHOD_PKEY_TYPE));
    if (!md || !EVP_MD_meth_set_result_size(md.get(), resultSize) ||
        !EVP_MD_meth_set_input_blocksize(md.get(), static_cast<int>(SM3_BLOCK_SIZE)) ||
        !EVP_MD_meth_set_app_datasize(md.get(), static_cast<int>(sizeof(Sm3Context))) ||
        !EVP_MD_meth_set_flags(md.get(), 0) || !EVP_MD_meth_set_init(md.get(), init) ||
        !EVP_MD_meth_set_update(md.get(), Sm3Update) ||
        !EVP_MD_meth_set_final(md.get(), Sm3Final)) {
        // The deleter frees the partly filled record here.
        return MethodPtr();
    }
    return md;
}

}  // namespace

int Sm3Init(EVP_MD_CTX* ctx) {
    Sm3Start(ContextOf(ctx), 32);
    return 1;
}

// The 24 must equal the record's result size; Sm3Finish turns it into 24 * 8 = 192 to choose the
// fold.
int Sm3Init192(EVP_MD_CTX* ctx) {
    Sm3Start(ContextOf(ctx), 24);
    return 1;
}

int Sm3Init160(EVP_MD_CTX* ctx) {
    Sm3Start(ContextOf(ctx), 20);
    return 1;
}

int Sm3Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
    Sm3Feed(ContextOf(ctx), static_cast<const uint8_t*>(data), count);
    return 1;
}

int Sm3Final(EVP_MD_CTX* ctx, unsigned char* output) {
    Sm3Finish(ContextOf(ctx), output);
    return 1;
}

const EVP_MD* GetSm3Method() {
    // Initialised once even under concurrent calls; a failed build leaves null for good, with no
    // retry.
    static const MethodPtr method = MakeMethod(SM3_METHOD_TYPE, 32, Sm3Init);
    return method.get();
}

const EVP_MD* GetSm3Method192() {
    static const MethodPtr method = MakeMethod(SM3_192_METHOD_TYPE, 24, Sm3Init192);
    return method.get();
}

const EVP_MD* GetSm3Method160() {
    static const MethodPtr method = MakeMethod(SM3_160_METHOD_TYPE, 20, Sm3Init160);
    return method.get();
}

}  // namespace ck_algo
