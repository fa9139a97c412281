#include "openssl/library.h"
#include "openssl/openssl.h"
#include "openssl/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Quillmere::OpenSSL;
using namespace OpenSSLTest;

TEST(OpenSSLLibrary, FindsTheInstalledRelease)
{
    ASSERT_TRUE(valid());
    EXPECT_NE(handle(), nullptr);
    Library& loaded = library();
    EXPECT_FALSE(loaded.legacy());
    // Lock tables belong to the legacy path, so a current release must report none.
    EXPECT_EQ(loaded.locks(), 0u);
    // This must stop the test on failure: a library that was not opened by name can have a null
    // name, and building a string from null is undefined.
    ASSERT_TRUE(loaded.handle()->openedByName()) << "nothing in this program carries OpenSSL";
    // The development link when it is installed, else the release's own name.
    std::string const name = loaded.handle()->name();
    EXPECT_TRUE(name == "libssl.so" || name == "libssl.so.3") << name;
    EXPECT_TRUE(supportsDane());
}

TEST(OpenSSLLibrary, VersionTextIsTheLibrarysOwn)
{
    auto version = run({"openssl", "version"});
    ASSERT_EQ(version.status, 0) << version.errors;
    std::string const text = OpenSSL_version(OPENSSL_VERSION);
    // rfind with position 0 looks at the start alone, so this is a prefix test.
    EXPECT_EQ(text.rfind("OpenSSL 3.", 0), 0u) << text;
    // The command prints its own text and, in brackets, the library's.
    EXPECT_NE(version.output.find(text), std::string::npos) << version.output;
}

TEST(OpenSSLLibrary, LockNumbersOutsideTheTableAreIgnored)
{
    // A modern library gets no lock table; a stray callback changes nothing.
    for (int n : {0, 1, 40, -1, 1 << 30}) {
        // Modes 1 and 2 are take and release, as in the legacy probe. The numbers include a
        // negative and a very large one, which would reach outside a table if they were used as an
        // index.
        do_lock(1, n, __FILE__, __LINE__);
        do_lock(2, n, __FILE__, __LINE__);
        library().lock(1, n);
        library().lock(2, n);
    }
    // There is no value to compare; the test passes by getting here without a crash.
    SUCCEED();
}

TEST(OpenSSLLibrary, TestProgramsDoNotLinkOpenSSL)
{
    for (char const* program : {"/proc/self/exe", OPENSSL_LEGACY_PROBE}) {
        auto ldd = run({"ldd", program});
        ASSERT_EQ(ldd.status, 0) << ldd.errors;
        // ldd also lists what the dependencies themselves need, so an indirect link to OpenSSL
        // would show up too.
        EXPECT_EQ(ldd.output.find("libssl"), std::string::npos) << ldd.output;
        EXPECT_EQ(ldd.output.find("libcrypto"), std::string::npos) << ldd.output;
    }
}

namespace {

struct ProbeRun {
    std::map<std::string, std::string> seen;  // the probe's observations
    std::vector<std::string> calls;           // the stand-in library's calls, in order
    std::string errors;
    // Starts at -1 so that a result that was not filled in cannot pass for success.
    int status = -1;
};

// Runs the probe with the stand-in legacy library found first on the library
// path, or preloaded into the program's global scope.
ProbeRun probe(bool preload)
{
    TempDir folder;
    std::string const log = folder / "calls";
    std::string const library = OPENSSL_FAKESSL;
    std::vector<std::string> environment = {
        "FAKESSL_LOG=" + log,
        "LD_LIBRARY_PATH=" + std::filesystem::path(library).parent_path().string(),
        // The sanitizer runtime would insist on coming first.
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    if (preload) environment.push_back("LD_PRELOAD=" + library);
    auto outcome = run({OPENSSL_LEGACY_PROBE}, environment);

    ProbeRun result;
    result.status = outcome.status;
    result.errors = outcome.errors;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them: "locks=41" becomes
        // seen["locks"] = "41". Lines without one are dropped.
        if (equals != std::string::npos) result.seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::error_code missing;
    if (std::filesystem::exists(log, missing)) {
        // Read after the probe has ended, so calls made during its exit are included.
        std::istringstream calls(readFile(log));
        for (std::string line; std::getline(calls, line);) result.calls.push_back(line);
    }
    return result;
}

// The calls of `calls` that are one of `names`, in order.
std::vector<std::string> only(std::vector<std::string> const& calls, std::vector<std::string> const& names)
{
    std::vector<std::string> result;
    for (auto const& call : calls) {
        for (auto const& name : names) {
            // Matches by prefix, so "CONF_modules_unload" also finds the logged
            // "CONF_modules_unload 1".
            if (call.rfind(name, 0) == 0) {
                result.push_back(call);
                // Keeps a call from being added twice when two of the names match it.
                break;
            }
        }
    }
    return result;
}

// Compares the whole logged line, arguments included, unlike the prefix match in only().
bool called(std::vector<std::string> const& calls, std::string const& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

std::vector<std::string> const startUp = {"OpenSSL_add_all_digests", "SSL_library_init", "SSL_load_error_strings"};
std::vector<std::string> const cleanUp = {"CONF_modules_free",   "ENGINE_cleanup",
                                          "CONF_modules_unload", "EVP_cleanup",
                                          "CRYPTO_cleanup_all_ex_data", "ERR_free_strings"};

} // namespace

// Follows one complete run of the probe, from the start-up calls through the locking to the
// clean-up at exit.
TEST(OpenSSLLegacyLibrary, StartUpLocksAndCleanUp)
{
    ProbeRun run = probe(false);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Looking up a key the probe did not print gives an empty string, so a missing observation
    // shows as a mismatch.
    EXPECT_EQ(run.seen["valid"], "1");
    EXPECT_EQ(run.seen["legacy"], "1");
    EXPECT_EQ(run.seen["name"], "libssl.so") << "the first name of the list";
    EXPECT_EQ(run.seen["opened-by-name"], "1");

    // Comparing whole lists checks the order and also that no start-up function ran twice.
    EXPECT_EQ(only(run.calls, startUp), startUp);
    EXPECT_EQ(run.seen["locks"], "41") << "one lock for each the library counts";
    EXPECT_TRUE(called(run.calls, "CRYPTO_set_locking_callback set"));
    // With 41 locks the probe uses numbers 0 and 40, then 41, 1041 and -1. It prints this line
    // after the last of them, so a crash on the way would leave it out.
    EXPECT_EQ(run.seen["locking"], "survived");

    // At exit: the callback is taken back, then the library is cleaned up.
    std::vector<std::string> exit = only(run.calls, {"CRYPTO_set_locking_callback null", "CONF_", "ENGINE_",
                                                     "EVP_cleanup", "CRYPTO_cleanup", "ERR_free"});
    std::vector<std::string> const expected = {"CRYPTO_set_locking_callback null",
                                               "CONF_modules_free",
                                               "ENGINE_cleanup",
                                               "CONF_modules_unload 1",
                                               "EVP_cleanup",
                                               "CRYPTO_cleanup_all_ex_data",
                                               "ERR_free_strings"};
    // The callback must go first, so that the library cannot call into a lock table that is being
    // taken down while it cleans up.
    EXPECT_EQ(exit, expected);
}

TEST(OpenSSLLegacyLibrary, OldNamesAndFallbacks)
{
    ProbeRun run = probe(false);
    ASSERT_EQ(run.status, 0) << run.errors;

    // Legacy releases export EVP_CIPHER_CTX_new and _free themselves.
    EXPECT_EQ(run.seen["cipher-context"], "1");
    EXPECT_TRUE(called(run.calls, "EVP_CIPHER_CTX_new"));
    EXPECT_TRUE(called(run.calls, "EVP_CIPHER_CTX_free"));
    // Shows that the context came from the library's own function and was not allocated and
    // initialised separately.
    EXPECT_FALSE(called(run.calls, "EVP_CIPHER_CTX_init"));

    EXPECT_EQ(run.seen["version"], "FakeSSL 1.0.2 legacy");
    EXPECT_TRUE(called(run.calls, "SSLeay_version 0"));

    EXPECT_EQ(run.seen["stack-num"], "7");
    EXPECT_TRUE(called(run.calls, "sk_num"));
    EXPECT_TRUE(called(run.calls, "SSLv23_client_method"));
    EXPECT_TRUE(called(run.calls, "SSLv23_server_method"));
    EXPECT_TRUE(called(run.calls, "EVP_MD_CTX_create"));
    EXPECT_TRUE(called(run.calls, "EVP_MD_CTX_destroy"));

    EXPECT_EQ(run.seen["options"], std::to_string(SSL_OP_NO_SSLv3));
    EXPECT_TRUE(called(run.calls, "SSL_CTX_ctrl 32 0x2000000 null"));
    EXPECT_EQ(run.seen["security-level"], "-1");
    EXPECT_EQ(run.seen["ciphersuites"], "0");
    EXPECT_EQ(run.seen["ciphers-of-null"], "1");
    EXPECT_EQ(run.seen["ciphers-read"], "1");

    EXPECT_EQ(run.seen["key-up-ref"], "1");
    EXPECT_EQ(run.seen["key-references"], "2");
    EXPECT_TRUE(called(run.calls, "CRYPTO_add_lock 1 10"));
    EXPECT_EQ(run.seen["certificate-up-ref"], "1");
    EXPECT_EQ(run.seen["certificate-references"], "2");
    EXPECT_TRUE(called(run.calls, "CRYPTO_add_lock 1 3"));
    EXPECT_EQ(run.seen["certificate-version"], "2");
    EXPECT_EQ(run.seen["not-before"], "1");
    EXPECT_EQ(run.seen["not-after"], "1");
    EXPECT_TRUE(called(run.calls, "CRYPTO_free pointer"));

    std::string const missing = "Method RAND_bytes not found ";
    EXPECT_EQ(run.seen["missing-first"].rfind(missing, 0), 0u) << run.seen["missing-first"];
    // The second call must fail with the same message, not call through an empty pointer kept from
    // the first lookup.
    EXPECT_EQ(run.seen["missing-second"].rfind(missing, 0), 0u) << run.seen["missing-second"];
}

TEST(OpenSSLLegacyLibrary, OneAlreadyInTheProgramIsUsedAndLeftAlone)
{
    ProbeRun run = probe(true);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.seen["valid"], "1");
    // The probe prints this text when the library has no name, as for one that was already loaded.
    EXPECT_EQ(run.seen["name"], "(program)");
    EXPECT_EQ(run.seen["opened-by-name"], "0");
    EXPECT_EQ(run.seen["legacy"], "1");
    // Start-up still runs for a library that was found in the program; it is the clean-up that is
    // left out.
    EXPECT_EQ(only(run.calls, startUp), startUp);
    // Whoever loaded it cleans it up.
    EXPECT_TRUE(only(run.calls, cleanUp).empty());
}
