// A host application's walk down the main road of libskf.so: it loads the
// library by file name, resolves every function it uses, and goes from
// listing the devices to an SM2 signature made on the token, which it then
// checks with OpenSSL's own SM2.
//
//   skf_demo [--library PATH] [--device NAME] [--app-name NAME]
//            [--admin-pin PIN] [--user-pin PIN] [--container NAME]
//            [--message TEXT]
//
// Warning: creating the application starts the token afresh (its objects
// are gone). Run it on a software token or a token meant for tests.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include "skf.h"

namespace {

// ---- result codes by name ------------------------------------------------------

struct CodeName {
    ULONG code;
    const char* name;
};

const CodeName kCodeNames[] = {
    {0x00000000, "SAR_OK"},
    {0x0A000001, "SAR_FAIL"},
    {0x0A000002, "SAR_UNKNOWNERR"},
    {0x0A000003, "SAR_NOTSUPPORTYETERR"},
    {0x0A000004, "SAR_FILEERR"},
    {0x0A000005, "SAR_INVALIDHANDLEERR"},
    {0x0A000006, "SAR_INVALIDPARAMERR"},
    {0x0A000007, "SAR_READFILEERR"},
    {0x0A000008, "SAR_WRITEFILEERR"},
    {0x0A000009, "SAR_NAMELENERR"},
    {0x0A00000A, "SAR_KEYUSAGEERR"},
    {0x0A00000B, "SAR_MODULUSLENERR"},
    {0x0A00000C, "SAR_NOTINITIALIZEERR"},
    {0x0A00000D, "SAR_OBJERR"},
    {0x0A00000E, "SAR_MEMORYERR"},
    {0x0A00000F, "SAR_TIMEOUTERR"},
    {0x0A000010, "SAR_INDATALENERR"},
    {0x0A000011, "SAR_INDATAERR"},
    {0x0A000012, "SAR_GENRANDERR"},
    {0x0A000013, "SAR_HASHOBJERR"},
    {0x0A000014, "SAR_HASHERR"},
    {0x0A000015, "SAR_GENRSAKEYERR"},
    {0x0A000016, "SAR_RSAMODULUSLENERR"},
    {0x0A000017, "SAR_CSPIMPRTPUBKEYERR"},
    {0x0A000018, "SAR_RSAENCERR"},
    {0x0A000019, "SAR_RSADECERR"},
    {0x0A00001A, "SAR_HASHNOTEQUALERR"},
    {0x0A00001B, "SAR_KEYNOTFOUNTERR"},
    {0x0A00001C, "SAR_CERTNOTFOUNTERR"},
    {0x0A00001D, "SAR_NOTEXPORTERR"},
    {0x0A00001E, "SAR_DECRYPTPADERR"},
    {0x0A00001F, "SAR_MACLENERR"},
    {0x0A000020, "SAR_BUFFER_TOO_SMALL"},
    {0x0A000021, "SAR_KEYINFOTYPEERR"},
    {0x0A000022, "SAR_NOT_EVENTERR"},
    {0x0A000023, "SAR_DEVICE_REMOVED"},
    {0x0A000024, "SAR_PIN_INCORRECT"},
    {0x0A000025, "SAR_PIN_LOCKED"},
    {0x0A000026, "SAR_PIN_INVALID"},
    {0x0A000027, "SAR_PIN_LEN_RANGE"},
    {0x0A000028, "SAR_USER_ALREADY_LOGGED_IN"},
    {0x0A000029, "SAR_USER_PIN_NOT_INITIALIZED"},
    {0x0A00002A, "SAR_USER_TYPE_INVALID"},
    {0x0A00002B, "SAR_APPLICATION_NAME_INVALID"},
    {0x0A00002C, "SAR_APPLICATION_EXISTS"},
    {0x0A00002D, "SAR_USER_NOT_LOGGED_IN"},
    {0x0A00002E, "SAR_APPLICATION_NOT_EXISTS"},
    {0x0A00002F, "SAR_FILE_ALREADY_EXIST"},
    {0x0A000030, "SAR_NO_ROOM"},
    {0x0A000031, "SAR_FILE_NOT_EXIST"},
    {0x0A000032, "SAR_REACH_MAX_CONTAINER_COUNT"},
    // Values the library passes through unchanged.
    {0x00000003, "CKR_SLOT_ID_INVALID"},
    {0x00000054, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x00000063, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x00000070, "CKR_MECHANISM_INVALID"},
    {0x00000082, "CKR_OBJECT_HANDLE_INVALID"},
    {0x00000090, "CKR_OPERATION_ACTIVE"},
    {0x00000091, "CKR_OPERATION_NOT_INITIALIZED"},
    {0x000000C0, "CKR_SIGNATURE_INVALID"},
    {0x00000103, "CKR_USER_TYPE_INVALID"},
    {0x80001001, "CKR_VENDOR_BAD_KEY_DER"},
    {0x80005000, "CKR_VENDOR_CONTAINER_NOT_FOUND"},
    {0x80005001, "CKR_VENDOR_CONTAINER_EXISTS"},
    {0x80005002, "CKR_VENDOR_KEY_NOT_FOUND"},
    {0x80005100, "CKR_VENDOR_MODULE_NOT_LOADED"},
};

const char* CodeNameOf(ULONG code) {
    for (const CodeName& entry : kCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "(no name)";
}

int g_step = 0;

// ---- the library, loaded by file name -------------------------------------------

using EnumDevFn = ULONG(DEVAPI*)(BOOL, LPSTR, ULONG*);
using ConnectDevFn = ULONG(DEVAPI*)(LPSTR, DEVHANDLE*);
using DisConnectDevFn = ULONG(DEVAPI*)(DEVHANDLE);
using GetDevInfoFn = ULONG(DEVAPI*)(DEVHANDLE, DEVINFO*);
using CreateApplicationFn = ULONG(DEVAPI*)(DEVHANDLE, LPSTR, LPSTR, DWORD, LPSTR, DWORD, DWORD,
                                      HAPPLICATION*);
using CloseHandleFn = ULONG(DEVAPI*)(HANDLE);
using VerifyPinFn = ULONG(DEVAPI*)(HAPPLICATION, ULONG, LPSTR, ULONG*);
using CreateContainerFn = ULONG(DEVAPI*)(HAPPLICATION, LPSTR, HCONTAINER*);
using GenEccKeyPairFn = ULONG(DEVAPI*)(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*);
using ExportPublicKeyFn = ULONG(DEVAPI*)(HCONTAINER, BOOL, BYTE*, ULONG*);
using EccSignDataFn = ULONG(DEVAPI*)(HCONTAINER, BYTE*, ULONG, PECCSIGNATUREBLOB);
using DigestInitFn = ULONG(DEVAPI*)(DEVHANDLE, ULONG, ECCPUBLICKEYBLOB*, unsigned char*, ULONG, HANDLE*);
using DigestFn = ULONG(DEVAPI*)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);

struct SkfLibrary {
    void* handle = nullptr;
    EnumDevFn EnumDev = nullptr;
    ConnectDevFn ConnectDev = nullptr;
    DisConnectDevFn DisConnectDev = nullptr;
    GetDevInfoFn GetDevInfo = nullptr;
    CreateApplicationFn CreateApplication = nullptr;
    CloseHandleFn CloseApplication = nullptr;
    VerifyPinFn VerifyPIN = nullptr;
    CreateContainerFn CreateContainer = nullptr;
    CloseHandleFn CloseContainer = nullptr;
    GenEccKeyPairFn GenECCKeyPair = nullptr;
    ExportPublicKeyFn ExportPublicKey = nullptr;
    EccSignDataFn ECCSignData = nullptr;
    DigestInitFn DigestInit = nullptr;
    DigestFn Digest = nullptr;
    CloseHandleFn CloseHandle = nullptr;
};

#if defined(_WIN32)
void* OpenLibrary(const char* path) { return reinterpret_cast<void*>(::LoadLibraryA(path)); }
std::string LoadError() { return "error " + std::to_string(::GetLastError()); }
void* FindFunction(void* lib, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
void* OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
std::string LoadError() { return dlerror(); }
void* FindFunction(void* lib, const char* name) { return dlsym(lib, name); }
#endif

template <class Fn>
bool Resolve(void* lib, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(FindFunction(lib, name));
    if (out == nullptr) {
        std::printf("  missing function %s\n", name);
        return false;
    }
    return true;
}

bool LoadSkfLibrary(const char* path, SkfLibrary& skf) {
    skf.handle = OpenLibrary(path);
    if (skf.handle == nullptr) {
        std::printf("  cannot load %s: %s\n", path, LoadError().c_str());
        return false;
    }
    // A missing function fails the step that needs it.
    bool ok = true;
    ok &= Resolve(skf.handle, "SKF_EnumDev", skf.EnumDev);
    ok &= Resolve(skf.handle, "SKF_ConnectDev", skf.ConnectDev);
    ok &= Resolve(skf.handle, "SKF_DisConnectDev", skf.DisConnectDev);
    ok &= Resolve(skf.handle, "SKF_GetDevInfo", skf.GetDevInfo);
    ok &= Resolve(skf.handle, "SKF_CreateApplication", skf.CreateApplication);
    ok &= Resolve(skf.handle, "SKF_CloseApplication", skf.CloseApplication);
    ok &= Resolve(skf.handle, "SKF_VerifyPIN", skf.VerifyPIN);
    ok &= Resolve(skf.handle, "SKF_CreateContainer", skf.CreateContainer);
    ok &= Resolve(skf.handle, "SKF_CloseContainer", skf.CloseContainer);
    ok &= Resolve(skf.handle, "SKF_GenECCKeyPair", skf.GenECCKeyPair);
    ok &= Resolve(skf.handle, "SKF_ExportPublicKey", skf.ExportPublicKey);
    ok &= Resolve(skf.handle, "SKF_ECCSignData", skf.ECCSignData);
    ok &= Resolve(skf.handle, "SKF_DigestInit", skf.DigestInit);
    ok &= Resolve(skf.handle, "SKF_Digest", skf.Digest);
    ok &= Resolve(skf.handle, "SKF_CloseHandle", skf.CloseHandle);
    if (!ok) {
        std::printf("  (the steps that need a missing function fail)\n");
    }
    return true;
}

template <class Fn>
bool Present(Fn fn, const char* name) {
    if (fn == nullptr) {
        std::printf("[%2d] %-40s -> FAILED: not exported by the library\n", ++g_step, name);
        return false;
    }
    return true;
}

// ---- options -------------------------------------------------------------------

struct Option {
    const char* flag;
    std::string value;
    bool given = false;
};

struct Options {
    Option library{"--library", SKF_DEFAULT_LIBRARY};
    Option device{"--device", "(the first listed)"};
    Option appName{"--app-name", "SKFDEMO"};
    Option adminPin{"--admin-pin", "12345678"};
    Option userPin{"--user-pin", "87654321"};
    Option container{"--container", "DemoContainer"};
    Option message{"--message", "message digest"};

    Option* All[7] = {&library, &device, &appName, &adminPin, &userPin, &container, &message};
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        Option* match = nullptr;
        for (Option* option : options.All) {
            if (std::strcmp(argv[i], option->flag) == 0) {
                match = option;
            }
        }
        if (match == nullptr || i + 1 >= argc) {
            std::fprintf(stderr, "usage: %s", argv[0]);
            for (Option* option : options.All) {
                std::fprintf(stderr, " [%s VALUE]", option->flag);
            }
            std::fprintf(stderr, "\n");
            return false;
        }
        match->value = argv[++i];
        match->given = true;
    }
    return true;
}

void ShowOption(const char* what, const Option& option) {
    std::printf("  %-15s %s%s\n", what, option.value.c_str(), option.given ? "" : " (default)");
}

// A PIN given on the command line is not echoed; the defaults are public.
void ShowPinOption(const char* what, const Option& option) {
    if (option.given) {
        std::printf("  %-15s (from %s)\n", what, option.flag);
    } else {
        ShowOption(what, option);
    }
}

// ---- steps ---------------------------------------------------------------------

bool Report(const char* step, ULONG rc) {
    std::printf("[%2d] %-40s -> %s (0x%08lX)\n", ++g_step, step, CodeNameOf(rc),
                static_cast<unsigned long>(rc));
    return rc == SAR_OK;
}

bool ReportLocal(const char* step, bool ok, const char* detail) {
    std::printf("[%2d] %-40s -> %s%s%s\n", ++g_step, step, ok ? "ok" : "FAILED",
                detail[0] ? ": " : "", detail);
    return ok;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string Printable(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// ---- SM2 with OpenSSL ------------------------------------------------------------

constexpr const char kDefaultId[] = "1234567812345678";

bool Sm3(const std::vector<unsigned char>& input, unsigned char out[32]) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sm3(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, input.data(), input.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == 32;
    EVP_MD_CTX_free(ctx);
    return ok;
}

void AppendBn(const BIGNUM* bn, std::vector<unsigned char>& out) {
    unsigned char field[32];
    BN_bn2binpad(bn, field, sizeof(field));
    out.insert(out.end(), field, field + sizeof(field));
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), the curve values
// taken from OpenSSL's SM2 group.
bool ComputeZ(const unsigned char x[32], const unsigned char y[32], unsigned char z[32]) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BIGNUM* gx = BN_new();
    BIGNUM* gy = BN_new();
    bool ok = group != nullptr && p && a && b && gx && gy &&
              EC_GROUP_get_curve(group, p, a, b, nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy,
                                              nullptr) == 1;
    if (ok) {
        const std::size_t idBits = (sizeof(kDefaultId) - 1) * 8;
        std::vector<unsigned char> input = {static_cast<unsigned char>(idBits >> 8),
                                            static_cast<unsigned char>(idBits & 0xFF)};
        input.insert(input.end(), kDefaultId, kDefaultId + sizeof(kDefaultId) - 1);
        AppendBn(a, input);
        AppendBn(b, input);
        AppendBn(gx, input);
        AppendBn(gy, input);
        input.insert(input.end(), x, x + 32);
        input.insert(input.end(), y, y + 32);
        ok = Sm3(input, z);
    }
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(gx);
    BN_free(gy);
    EC_GROUP_free(group);
    return ok;
}

// OpenSSL's own SM2 verification over the message, with the default ID: it
// computes Z and the digest itself.
bool VerifyWithOpenSsl(const unsigned char x[32], const unsigned char y[32],
                       const ECCSIGNATUREBLOB& signature, const std::string& message,
                       std::string& detail) {
    unsigned char point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, x, 32);
    std::memcpy(point + 33, y, 32);
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    bool ok = fromData != nullptr && EVP_PKEY_fromdata_init(fromData) == 1 &&
              EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(fromData);
    if (!ok) {
        detail = "OpenSSL refused the public key";
        EVP_PKEY_free(key);
        return false;
    }

    // The signature as DER: SEQUENCE { INTEGER r, INTEGER s }, each taken
    // from the last 32 bytes of its field.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.r + 32, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.s + 32, 32, nullptr);
    unsigned char* der = nullptr;
    int derLength = -1;
    if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
        r = s = nullptr;  // owned by sig now
        derLength = i2d_ECDSA_SIG(sig, &der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    ok = derLength > 0 && md != nullptr && pctx != nullptr &&
         EVP_PKEY_CTX_set1_id(pctx, kDefaultId, sizeof(kDefaultId) - 1) == 1;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestVerify(md, der, static_cast<std::size_t>(derLength),
                              reinterpret_cast<const unsigned char*>(message.data()),
                              message.size()) == 1;
        detail = ok ? "signature valid" : "signature does NOT verify";
    } else {
        detail = "OpenSSL could not set up the verification";
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return ok;
}

// ---- the walk --------------------------------------------------------------------

struct Session {
    SkfLibrary skf;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;

    ~Session() {
        if (container != nullptr) skf.CloseContainer(container);
        if (app != nullptr) skf.CloseApplication(app);
        if (dev != nullptr) skf.DisConnectDev(dev);
        // The library stays loaded until exit, as a host would keep it.
    }
};

bool Walk(const Options& options, Session& s) {
    if (!ReportLocal("load the library, resolve its functions", LoadSkfLibrary(
                         options.library.value.c_str(), s.skf), options.library.value.c_str())) {
        return false;
    }
    SkfLibrary& skf = s.skf;

    if (!Present(skf.EnumDev, "SKF_EnumDev") || !Present(skf.ConnectDev, "SKF_ConnectDev") ||
        !Present(skf.DisConnectDev, "SKF_DisConnectDev") ||
        !Present(skf.GetDevInfo, "SKF_GetDevInfo") ||
        !Present(skf.CreateApplication, "SKF_CreateApplication") ||
        !Present(skf.CloseApplication, "SKF_CloseApplication") ||
        !Present(skf.VerifyPIN, "SKF_VerifyPIN")) {
        return false;
    }
    ULONG size = 0;
    if (!Report("SKF_EnumDev (size)", skf.EnumDev(TRUE, nullptr, &size))) return false;
    std::vector<char> names(size + 1, '\0');
    if (!Report("SKF_EnumDev (names)", skf.EnumDev(TRUE, names.data(), &size))) return false;
    std::vector<std::string> devices;
    for (const char* at = names.data(); size != 0 && *at != '\0'; at += std::strlen(at) + 1) {
        devices.emplace_back(at);
        std::printf("       device: %s\n", at);
    }
    if (devices.empty()) {
        return ReportLocal("find a device", false, "no token present");
    }
    std::string device = options.device.given ? options.device.value : devices.front();

    if (!Report("SKF_ConnectDev", skf.ConnectDev(&device[0], &s.dev))) return false;

    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    if (!Report("SKF_GetDevInfo", skf.GetDevInfo(s.dev, &info))) return false;
    std::printf("       label: \"%s\"  serial: \"%s\"  auth algorithm: 0x%08lX\n",
                Printable(info.Label, sizeof(info.Label)).c_str(),
                Printable(info.SerialNumber, sizeof(info.SerialNumber)).c_str(),
                static_cast<unsigned long>(info.DevAuthAlgId));

    std::string appName = options.appName.value;
    std::string adminPin = options.adminPin.value;
    std::string userPin = options.userPin.value;
    if (!Report("SKF_CreateApplication",
                skf.CreateApplication(s.dev, &appName[0], &adminPin[0], 10, &userPin[0], 10,
                                      SECURE_ANYONE_ACCOUNT, &s.app))) {
        return false;
    }

    ULONG retries = 0;
    if (!Report("SKF_VerifyPIN (user)", skf.VerifyPIN(s.app, USER_TYPE, &userPin[0], &retries))) {
        std::printf("       retries left: %lu\n", static_cast<unsigned long>(retries));
        return false;
    }

    std::string containerName = options.container.value;
    if (!Present(skf.CreateContainer, "SKF_CreateContainer") ||
        !Present(skf.CloseContainer, "SKF_CloseContainer")) {
        return false;
    }
    if (!Report("SKF_CreateContainer", skf.CreateContainer(s.app, &containerName[0], &s.container))) {
        return false;
    }

    ECCPUBLICKEYBLOB generated;
    std::memset(&generated, 0, sizeof(generated));
    if (!Present(skf.GenECCKeyPair, "SKF_GenECCKeyPair")) return false;
    if (!Report("SKF_GenECCKeyPair (SM2 signing)",
                skf.GenECCKeyPair(s.container, SGD_SM2_1, &generated))) {
        return false;
    }

    ECCPUBLICKEYBLOB exported;
    std::memset(&exported, 0, sizeof(exported));
    ULONG blobLength = sizeof(exported);
    if (!Present(skf.ExportPublicKey, "SKF_ExportPublicKey")) return false;
    if (!Report("SKF_ExportPublicKey (signing key)",
                skf.ExportPublicKey(s.container, TRUE, reinterpret_cast<BYTE*>(&exported),
                                    &blobLength))) {
        return false;
    }
    // The coordinates are right-aligned in their 64-byte fields.
    const unsigned char* x = exported.XCoordinate + 32;
    const unsigned char* y = exported.YCoordinate + 32;
    std::printf("       bits: %lu  x: %s\n       y: %s\n", static_cast<unsigned long>(exported.BitLen), Hex(x, 32).c_str(),
                Hex(y, 32).c_str());
    if (!ReportLocal("exported key equals the generated one",
                     exported.BitLen == 256 && blobLength == sizeof(exported) &&
                         std::memcmp(&generated, &exported, sizeof(exported)) == 0,
                     "")) {
        return false;
    }

    unsigned char z[32];
    const bool zMade = ComputeZ(x, y, z);
    if (!ReportLocal("signer value Z (OpenSSL SM3, default ID)", zMade,
                     zMade ? Hex(z, 32).c_str() : "")) {
        return false;
    }
    std::vector<unsigned char> zm(z, z + 32);
    zm.insert(zm.end(), options.message.value.begin(), options.message.value.end());
    unsigned char expected[32];
    const bool eMade = Sm3(zm, expected);
    if (!ReportLocal("digest SM3(Z || M) with OpenSSL", eMade,
                     eMade ? Hex(expected, 32).c_str() : "")) {
        return false;
    }

    // The same digest through the library: SM3 started with the signer's
    // public key and ID begins with Z.
    HANDLE hash = nullptr;
    if (!Present(skf.DigestInit, "SKF_DigestInit")) return false;
    unsigned char id[sizeof(kDefaultId) - 1];
    std::memcpy(id, kDefaultId, sizeof(id));
    if (!Report("SKF_DigestInit (SM3, public key, ID)",
                skf.DigestInit(s.dev, SGD_SM3, &exported, id, sizeof(id), &hash))) {
        return false;
    }
    std::vector<BYTE> message(options.message.value.begin(), options.message.value.end());
    unsigned char e[32];
    ULONG eLength = sizeof(e);
    const ULONG digestRc = Present(skf.Digest, "SKF_Digest")
                               ? skf.Digest(hash, message.data(),
                                            static_cast<ULONG>(message.size()), e, &eLength)
                               : SAR_FAIL;
    if (skf.CloseHandle != nullptr) skf.CloseHandle(hash);
    if (!Report("SKF_Digest", digestRc)) {
        return false;
    }
    if (!ReportLocal("library digest equals OpenSSL's",
                     eLength == sizeof(e) && std::memcmp(e, expected, sizeof(e)) == 0,
                     Hex(e, 32).c_str())) {
        return false;
    }

    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0, sizeof(signature));
    if (!Present(skf.ECCSignData, "SKF_ECCSignData")) return false;
    if (!Report("SKF_ECCSignData", skf.ECCSignData(s.container, e, sizeof(e), &signature))) {
        return false;
    }
    std::printf("       r: %s\n       s: %s\n", Hex(signature.r + 32, 32).c_str(),
                Hex(signature.s + 32, 32).c_str());

    std::string detail;
    const bool verified = VerifyWithOpenSsl(x, y, signature, options.message.value, detail);
    return ReportLocal("OpenSSL SM2 verification over the message", verified, detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    std::printf("SKF demo on the main road\n");
    ShowOption("library:", options.library);
    ShowOption("device:", options.device);
    ShowOption("application:", options.appName);
    ShowPinOption("admin PIN:", options.adminPin);
    ShowPinOption("user PIN:", options.userPin);
    ShowOption("container:", options.container);
    ShowOption("message:", options.message);

    bool ok = false;
    {
        Session session;
        ok = Walk(options, session);
    }
    std::printf("%s\n", ok ? "all steps succeeded" : "a step failed");
    return ok ? 0 : 1;
}
