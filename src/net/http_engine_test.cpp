#include "net/http_engine.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "net/built_in_roots.h"
#include "support/loopback_server.h"

namespace quarn::http_detail {
namespace {

// What a curl callback answers when its body throws: curl's own error value, never the
// exception, which must not unwind through C code.
TEST(CatchForCurl, AnswersTheErrorValueInsteadOfLettingAnExceptionThrough) {
    EXPECT_EQ(catch_for_curl(std::size_t{0}, []() -> std::size_t { throw std::bad_alloc(); }), 0u);
    EXPECT_EQ(catch_for_curl(1, []() -> int { throw std::runtime_error("x"); }), 1);
    EXPECT_EQ(catch_for_curl(1, []() -> int { throw 7; }), 1);
    EXPECT_EQ(catch_for_curl(std::size_t{0}, [] { return std::size_t{512}; }), 512u);
}

std::string cert_text(const char* file) {
    std::ifstream in(test::test_cert_path(file), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << file;
    return text.str();
}

// The roots become a store holding every certificate of the text, or no store at all: a text
// that cannot be read whole never yields a store that trusts only part of it, or nothing.
TEST(RootStore, HoldsEveryCertificateOfTheTextOrIsNotMade) {
    const std::string ca = cert_text("test-ca.pem");
    const std::string other_ca = cert_text("other-ca.pem");
    const std::string key = cert_text("server-key.pem");
    const std::string broken =
        "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string text;
        int certificates;  // 0: no store
    };
    const std::array cases{
        Case{"one authority", ca, 1},
        Case{"two authorities", ca + other_ca, 2},
        Case{"empty", "", 0},
        Case{"no PEM at all", "these are not the roots\n", 0},
        Case{"a private key", key, 0},
        Case{"an authority and a private key", ca + key, 0},
        Case{"an authority and a broken certificate", ca + broken, 0},
        Case{"half of an authority", ca.substr(0, ca.size() / 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorePtr store = make_root_store(c.text);
        if (c.certificates == 0) {
            EXPECT_EQ(store, nullptr);
            continue;
        }
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), c.certificates);
        EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store.get())) &
                    X509_V_FLAG_PARTIAL_CHAIN);
    }
    // The roots built into this program make a store.
    EXPECT_NE(make_root_store(built_in_roots()), nullptr);
}

}  // namespace
}  // namespace quarn::http_detail
