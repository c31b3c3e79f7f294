// The software token as an outside PKCS#11 client sees it: OpenSC's
// pkcs11-tool lists its mechanisms and objects, generates a key pair and runs
// its own tests (signing, verification, decryption) on a token prepared by
// the first-load option. Runs only on the native 64-bit Linux build where
// pkcs11-tool is installed; under AddressSanitizer or ThreadSanitizer the
// tool could not load the instrumented module.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOFTTOKEN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOFTTOKEN_TEST_SANITIZED 1
#endif

namespace {

constexpr const char* kPin = "123456";

struct ToolRun {
    const char* name;
    const char* arguments;
    // Lines the output must hold, each at least `times` times.
    std::vector<std::pair<const char*, int>> expected;
};

void PrintTo(const ToolRun& run, std::ostream* out) { *out << run.arguments; }

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class OutsideTool : public ::testing::TestWithParam<ToolRun> {
protected:
    void SetUp() override {
#if !defined(__linux__) || defined(SOFTTOKEN_TEST_SANITIZED)
        GTEST_SKIP() << "native Linux builds without address or thread sanitizer only";
#else
        if (sizeof(void*) != 8) GTEST_SKIP() << "the native 64-bit build only";
        if (std::system("command -v pkcs11-tool >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "pkcs11-tool (Debian package opensc) is not installed";
        }
#endif
    }

    // Runs pkcs11-tool on the software token, its output (both streams) in
    // output; true when it exited with 0.
    bool Run(const std::string& arguments, std::string& output) {
        std::random_device random;
        const std::string file =
            ::testing::TempDir() + "pkcs11_tool_" + std::to_string(random()) + ".txt";
        const std::string command = std::string("SOFTTOKEN_FIRST_LOAD_PIN=") + kPin +
                                    " pkcs11-tool --module '" + SOFTTOKEN_LIBRARY_PATH + "' " +
                                    arguments + " >'" + file + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        in.close();
        std::remove(file.c_str());
        return status == 0;
    }
};

TEST_P(OutsideTool, RunsWithoutError) {
    const ToolRun& run = GetParam();
    std::string output;
    EXPECT_TRUE(Run(run.arguments, output)) << output;
    // The token has no digests (the library digests on the host); everything
    // else the tool tries must be there.
    for (const char* failure : {"error:", "ERR", "Aborting", "Signatures: not implemented",
                                "Verify: not implemented", "Decrypt: not implemented"}) {
        EXPECT_EQ(std::string::npos, output.find(failure)) << failure << " in\n" << output;
    }
    for (const auto& line : run.expected) {
        EXPECT_GE(Count(output, line.first), static_cast<std::size_t>(line.second))
            << line.first << " in\n"
            << output;
    }
}

// The token reports no CKF_HW (it is software), so the tool's own tests need
// --allow-sw to try its mechanisms.
INSTANTIATE_TEST_SUITE_P(
    Pkcs11Tool, OutsideTool,
    ::testing::Values(
        ToolRun{"ListSlotsMechanismsObjects",
                "-L -M -O",
                {{"token flags        : login required, rng, token initialized, PIN initialized", 1},
                 {"RSA-PKCS-KEY-PAIR-GEN, keySize={512,4096}, generate_key_pair", 1},
                 {"RSA-PKCS, keySize={512,4096}, encrypt, decrypt, sign, verify", 1},
                 {"AES-CBC, keySize={16,32}, encrypt, decrypt", 1},
                 {"Public Key Object; RSA 2048 bits", 1}}},
        ToolRun{"ListPrivateObjects",
                "-O --login --pin 123456",
                {{"Private Key Object; RSA", 2},
                 {"Usage:      decrypt, sign", 2},
                 {"Access:     sensitive, always sensitive, never extractable, local", 2}}},
        ToolRun{"GenerateKeyPair",
                "--login --pin 123456 --keypairgen --key-type rsa:1024 --id 03 --label gen",
                {{"Key pair generated", 1}, {"Public Key Object; RSA 1024 bits", 1}}},
        ToolRun{"Test",
                "--test --login --pin 123456 --allow-sw",
                {{"Signatures (currently only for RSA)", 1},
                 {"testing signature mechanisms:", 1},
                 {"Verify (currently only for RSA)", 1},
                 {"Decryption (currently only for RSA)", 1},
                 // Signing, verification and decryption with both keys.
                 {"RSA-PKCS: OK", 6},
                 {"No errors", 1}}}),
    [](const ::testing::TestParamInfo<ToolRun>& param) { return param.param.name; });

}  // namespace
