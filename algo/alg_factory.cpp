#include "algo/alg_factory.h"

#include <memory>

#include "algo/alg_dummy_digest.h"
#include "algo/alg_md5.h"
#include "algo/alg_rsa_private.h"
#include "algo/alg_rsa_pub_crypt.h"
#include "algo/alg_rsa_public.h"
#include "algo/alg_rsa_sign_verify.h"
#include "algo/alg_sha1.h"
#include "algo/alg_sm3.h"
#include "algo/digest_registry.h"
#include "algo/rsa_key_components.h"

namespace ck_algo {

IAlgDigest* CreateDigest(AlgorithmId id) {
    switch (id) {
    case ALG_SM3:
    case ALG_SM3_192:
    case ALG_SM3_160:
        return new AlgSm3(id);  // known without a lookup
    default:
        break;
    }
    FindDigestMethod(id);  // an unknown identifier fails here
    switch (id) {
    case ALG_MD5:
        return new AlgMd5(id);
    case ALG_MD5_PASS:
    case ALG_SHA1_PASS:
    case ALG_SM3_PASS:
    case ALG_MD5_PASS2:
        return new AlgDummyDigest(id);
    default:
        return new AlgSha1(id);
    }
}

IAlgRsa* CreateRsaPublic(const RsaPublicComponents& key) {
    std::unique_ptr<AlgRsaPublic> object(new AlgRsaPublic());
    LoadRsaPublicComponents(key, object->Key());
    return object.release();
}

IAlgRsa* CreateRsaPrivate(const RsaPrivateComponents& key) {
    std::unique_ptr<AlgRsaPrivate> object(new AlgRsaPrivate());
    LoadRsaPrivateComponents(key, object->Key());
    return object.release();
}

IAlgCrypt* CreateRsaPubCrypt(const RsaPublicComponents& key) { return new AlgRsaPubCrypt(key); }

IAlgSignVerify* CreateRsaSignVerify(const RsaPublicComponents& key) {
    return new AlgRsaSignVerify(key);
}

}  // namespace ck_algo
