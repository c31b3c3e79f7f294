#include "keys/container.h"

#include <vector>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/failed_creation.h"
#include "token/mid_asym_key_pair.h"
#include "token/mid_factory.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"
#include "token/module_api.h"
#include "token/object_labels.h"

namespace {

// The rows of a container's data object, for its creation and its searches.
void AddDataObjectRows(AttrTemplate& t, const std::string& name) {
    t.AddULong(CKA_CLASS, CKO_DATA);
    t.AddBool(CKA_TOKEN, true);
    t.Add(CKA_APPLICATION, Container::kApplicationValue, Container::kApplicationValueLength);
    t.AddLabel(name);
}

ck_algo::AlgorithmId KeyPairAlgorithm(uint32_t type) {
    return type == kContainerTypeSm2 ? ck_algo::ALG_SM2 : ck_algo::ALG_RSA;
}

// Every object that matches search, all of them, appended to out.
void AppendAllFound(P11Session& session, AttrTemplate& search,
                    std::vector<CK_OBJECT_HANDLE>& out) {
    std::vector<CK_OBJECT_HANDLE> found;
    session.FindAllObjects(search, found);
    out.insert(out.end(), found.begin(), found.end());
}

// Every token object of class and label, all of them.
void FindAllLabelled(P11Session& session, CK_OBJECT_CLASS objectClass, const std::string& label,
                     std::vector<CK_OBJECT_HANDLE>& out) {
    AttrTemplate search;
    AddLabelledObjectRows(search, objectClass, true, label);
    AppendAllFound(session, search, out);
}

}  // namespace

Container::Container(CK_SLOT_ID slotId, const std::string& name)
    : slotId_(slotId), session_(slotId, false), info_(name) {}

Container::~Container() { ReleaseKeyPairs(); }

// ---- the existence test -------------------------------------------------------

bool Container::ExistsOnToken() {
    // Every search runs; a later hit overwrites what an earlier one recorded.
    bool found = false;
    found |= DetectKey(kKeySpecSign, ck_algo::ALG_RSA);
    found |= DetectKey(kKeySpecSign, ck_algo::ALG_SM2);
    found |= DetectKey(kKeySpecEncrypt, ck_algo::ALG_RSA);
    found |= DetectKey(kKeySpecEncrypt, ck_algo::ALG_SM2);
    found |= FindDataObject();
    return found;
}

bool Container::DetectKey(KeySpec spec, ck_algo::AlgorithmId algorithm) {
    const bool rsa = algorithm == ck_algo::ALG_RSA;
    auto label = [&](bool amp) {
        return rsa ? MakeRsaKeyLabel(info_.name, spec, amp) : MakeSm2KeyLabel(info_.name, spec, amp);
    };
    // The "&" form is the container's own only while no data object is
    // named with the "&": "A&SM2Key2" is then the key of "A&".
    const bool amp = FindPublicKey(label(true)) && !AmpFormOwnedElsewhere();
    if (!amp && !FindPublicKey(label(false))) {
        return false;
    }
    usesAmpLabels_ = amp;
    info_.type = rsa ? kContainerTypeRsa : kContainerTypeSm2;
    info_.keyFlags[spec].first = true;
    surelyKeyless_ = false;
    return true;
}

bool Container::AmpFormOwnedElsewhere() {
    AttrTemplate search;
    AddDataObjectRows(search, info_.name + '&');
    std::vector<CK_OBJECT_HANDLE> found;
    session_.FindObjects(search, found);
    return !found.empty();
}

bool Container::FindPublicKey(const std::string& label) {
    AttrTemplate search;
    AddLabelledObjectRows(search, CKO_PUBLIC_KEY, true, label);
    return session_.FindExactlyOne(search) != 0;
}

bool Container::FindDataObject() {
    AttrTemplate search;
    AddDataObjectRows(search, info_.name);
    const CK_OBJECT_HANDLE handle = session_.FindExactlyOne(search);
    if (handle == 0) {
        return false;
    }
    dataObject_ = handle;
    return true;
}

// ---- open, create, destroy -------------------------------------------------------

void Container::Open() {
    if (!ExistsOnToken()) {
        ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
    }
    FindCaCertificate();
}

bool Container::FindCaCertificate() {
    AttrTemplate search;
    AddLabelledObjectRows(search, CKO_CERTIFICATE, true,
                          MakeCertLabel(info_.name, kCaCertificateIndex, usesAmpLabels_));
    caCertificate_ = session_.FindExactlyOne(search);
    return caCertificate_ != 0;
}

void Container::Create() {
    if (ExistsOnToken()) {
        ThrowCkError(CKR_VENDOR_CONTAINER_EXISTS);
    }
    AttrTemplate object;
    AddDataObjectRows(object, info_.name);
    // Several data objects of the name (other software's) count as none, so
    // the name may not be free of them: they are noted, and only what the
    // creation made goes again after a failure.
    std::vector<CK_OBJECT_HANDLE> before;
    session_.FindAllObjects(object, before);
    CK_OBJECT_HANDLE handle = 0;
    try {
        session_.CreateObject(object, &handle);
    } catch (const CkException&) {
        // A module that made the object and still reported a failure would
        // leave the name taken for good; a data object found now that was
        // not there before (the template names nothing else) is that one, and
        // it goes again.
        DestroyLeftByFailedCreation(session_, object, before);
        dataObject_ = 0;
        throw;
    }
    dataObject_ = handle;
    surelyKeyless_ = true;
}

bool Container::FindNamedObjects(std::vector<CK_OBJECT_HANDLE>& out) {
    out.clear();
    std::vector<bool> forms{false};
    if (!AmpFormOwnedElsewhere()) {
        forms.push_back(true);
    }
    for (bool amp : forms) {
        for (KeySpec spec : {kKeySpecEncrypt, kKeySpecSign}) {
            for (const std::string& label : {MakeRsaKeyLabel(info_.name, spec, amp),
                                             MakeSm2KeyLabel(info_.name, spec, amp)}) {
                FindAllLabelled(session_, CKO_PUBLIC_KEY, label, out);
                FindAllLabelled(session_, CKO_PRIVATE_KEY, label, out);
            }
            // A key pair's certificate tells of a pair as well.
            FindAllLabelled(session_, CKO_CERTIFICATE, MakeCertLabel(info_.name, spec, amp), out);
        }
    }
    const bool keys = !out.empty();
    for (bool amp : forms) {
        FindAllLabelled(session_, CKO_CERTIFICATE,
                        MakeCertLabel(info_.name, kCaCertificateIndex, amp), out);
    }
    AttrTemplate data;
    AddDataObjectRows(data, info_.name);
    AppendAllFound(session_, data, out);
    return keys;
}

void Container::NoteKeysOfPairs() {
    for (const auto& entry : keyPairs_) {
        const MidAsymKeyPair& pair = *entry.second;
        if (pair.GetPublicKeyHandle() != 0 || pair.GetPrivateKeyHandle() != 0 ||
            pair.GetCertificateHandle() != 0) {
            surelyKeyless_ = false;
        }
    }
}

void Container::DestroyObjects() {
    if (!ExistsOnToken()) {
        ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
    }
    // Keys of the other algorithm or label form, and objects the searches
    // that count exactly one do not see, go as well. Without a login the
    // private keys cannot be seen: unless the container surely has none,
    // the login is required before anything is destroyed.
    std::vector<CK_OBJECT_HANDLE> named;
    const bool keys = FindNamedObjects(named);
    if (keys) {
        surelyKeyless_ = false;
    }
    NoteKeysOfPairs();
    if (!surelyKeyless_ && !session_.InUserState()) {
        ThrowCkError(CKR_USER_NOT_LOGGED_IN);
    }
    // Without key objects the pairs have nothing to destroy (a type fixed
    // by a key request that failed needs no login to go).
    if (keys && info_.type != kContainerTypeNone) {
        GetKeyPair(info_.type, kKeySpecEncrypt).DestroyObjects();
        GetKeyPair(info_.type, kKeySpecSign).DestroyObjects();
    }
    if (caCertificate_ != 0) {
        session_.DestroyObjectIfPresent(caCertificate_);
        caCertificate_ = 0;
    }
    // Objects destroyed above, or by other software meanwhile, are gone
    // already and answer so.
    for (CK_OBJECT_HANDLE object : named) {
        if (object != dataObject_) {
            session_.DestroyObjectIfPresent(object);
        }
    }
    if (dataObject_ != 0) {
        session_.DestroyObjectIfPresent(dataObject_);
        dataObject_ = 0;
    }
}

void Container::ForgetPrivateKeys() {
    if (info_.type == kContainerTypeNone) {
        return;
    }
    // What the pairs held before the logout is all that tells of private
    // keys from now on.
    NoteKeysOfPairs();
    GetKeyPair(info_.type, kKeySpecEncrypt).ForgetPrivateKey();
    GetKeyPair(info_.type, kKeySpecSign).ForgetPrivateKey();
    RefreshFlags();
}

// ---- flags and key pairs -------------------------------------------------------------

const ContainerInfo& Container::RefreshFlags() {
    info_.certFlags[kCaCertificateIndex] = caCertificate_ != 0;
    if (info_.type != kContainerTypeNone) {
        for (KeySpec spec : {kKeySpecEncrypt, kKeySpecSign}) {
            const uint32_t present = GetKeyPair(info_.type, spec).GetPresentObjects();
            info_.keyFlags[spec] = {(present & MidAsymKeyPair::kPublicKeyPresent) != 0,
                                    (present & MidAsymKeyPair::kPrivateKeyPresent) != 0};
            info_.certFlags[spec] = (present & MidAsymKeyPair::kCertificatePresent) != 0;
        }
    }
    return info_;
}

MidAsymKeyPair& Container::GetKeyPair(uint32_t type, KeySpec spec) {
    if (info_.type != kContainerTypeNone && info_.type != type) {
        ThrowCkError(CKR_KEY_TYPE_INCONSISTENT);
    }
    // Fixed before the pair is made, and kept when making it fails.
    info_.type = type;
    auto it = keyPairs_.find(spec);
    if (it == keyPairs_.end()) {
        std::unique_ptr<MidAsymKeyPair> pair = MidFactory::Instance().CreateKeyPair(
            slotId_, KeyPairAlgorithm(type), true, info_.name, spec, usesAmpLabels_);
        it = keyPairs_.emplace(spec, std::move(pair)).first;
    }
    return *it->second;
}

// A pair made while the container had the other type (an existence test can
// record a new type later) is refused rather than used as the wrong class.
MidRsaKeyPair& Container::GetRsaKeyPair(KeySpec spec) {
    auto* pair = dynamic_cast<MidRsaKeyPair*>(&GetKeyPair(kContainerTypeRsa, spec));
    if (pair == nullptr) {
        ThrowCkError(CKR_KEY_TYPE_INCONSISTENT);
    }
    return *pair;
}

MidSm2KeyPair& Container::GetSm2KeyPair(KeySpec spec) {
    auto* pair = dynamic_cast<MidSm2KeyPair*>(&GetKeyPair(kContainerTypeSm2, spec));
    if (pair == nullptr) {
        ThrowCkError(CKR_KEY_TYPE_INCONSISTENT);
    }
    return *pair;
}

void Container::RequireKey(KeySpec spec) {
    RefreshFlags();
    if (info_.type == kContainerTypeNone || !info_.HasPublicKey(spec)) {
        ThrowCkError(CKR_VENDOR_KEY_NOT_FOUND);
    }
}

void Container::ReleaseKeyPairs() { keyPairs_.clear(); }

// ---- operations with the key pairs ----------------------------------------------------

void Container::RequireRsaCipherLength(KeySpec spec, CK_ULONG length) {
    // The longest modulus a GM/T 0016 blob holds.
    constexpr CK_ULONG kLongestModulus = 256;
    const uint32_t bits = GetRsaKeyPair(spec).GetKeyBits();
    if (length > (bits != 0 ? (static_cast<CK_ULONG>(bits) + 7) / 8 : kLongestModulus)) {
        ThrowCkError(CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
}

void Container::Decrypt(KeySpec spec, const CK_BYTE* input, CK_ULONG inputLength,
                        CK_BYTE* output, CK_ULONG* outputLength) {
    RequireKey(spec);
    GetKeyPair(info_.type, spec).Decrypt(input, inputLength, output, outputLength);
}

void Container::Sign(ck_algo::AlgorithmId digest, const CK_BYTE* data, CK_ULONG dataLength,
                     CK_BYTE* signature, CK_ULONG* signatureLength) {
    RequireKey(kKeySpecSign);
    GetKeyPair(info_.type, kKeySpecSign).Sign(data, dataLength, signature, signatureLength, digest);
}

void Container::ImportRsaKeyPair(const RsaPrivateKeyData& key) {
    GetRsaKeyPair(kKeySpecEncrypt).ImportKeyPair(key);
}
