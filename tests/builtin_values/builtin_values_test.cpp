// The values built into a program come in a product form and a test form
// (cmake/BuiltinValues.cmake). This source is built twice, once linked with each form, and checks
// that the program holds the values of the form it was linked with and that they make a usable
// file host record, update key and root store. Built with the product form, it also reads the
// launcher and the launcher's test form as files: each must hold its own form's values and none
// of the other's, so that the program never trusts the test authority or the test keys unless
// its build's settings name them.

#include "manifest/builtin_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/selfupdate/builtin_update_key.h"
#include "app/selfupdate/minisign.h"
#include "manifest/file_host.h"
#include "net/built_in_roots.h"
#include "net/http_engine.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

struct Values {
    std::string address;
    std::string document_key_text;
    std::string update_key;
    std::string roots;
};

// The roots as cmake/EmbedRoots.cmake joins them: the bundle, then a line break and the extra
// file when there is one.
std::string roots_of(const std::string& extra_file) {
    std::string roots = test::read_test_file(QUARN_ROOT_BUNDLE);
    if (!extra_file.empty()) roots += "\n" + test::read_test_file(extra_file);
    return roots;
}

// This build's settings.
Values product_values() {
    return {QUARN_PRODUCT_FILE_HOST_URL, test::read_test_file(QUARN_PRODUCT_DOCUMENT_KEY_FILE),
            QUARN_PRODUCT_UPDATE_KEY, roots_of(QUARN_PRODUCT_EXTRA_ROOTS)};
}

// The test values: a file host on 127.0.0.1, the test key pairs and the test authority.
Values test_values() {
    return {"https://127.0.0.1:1/",
            test::read_test_file(fs::path(QUARN_TEST_KEYS_DIR) / "test.pub"), QUARN_TEST_UPDATE_KEY,
            roots_of(test::test_cert_path("test-ca.pem"))};
}

Values linked_form() {
    return QUARN_LINKED_FORM_IS_PRODUCT ? product_values() : test_values();
}

TEST(BuiltinValues, AreThoseOfTheFormTheProgramIsLinkedWith) {
    const Values expected = linked_form();
    EXPECT_EQ(builtin_file_host_address(), expected.address);
    EXPECT_EQ(builtin_document_key_text(), expected.document_key_text);
    EXPECT_EQ(builtin_update_key(), expected.update_key);
    // Compared without printing: the bundle is some 200 KB.
    EXPECT_TRUE(built_in_roots() == expected.roots)
        << "the built-in roots are not the bundle"
        << (QUARN_LINKED_FORM_IS_PRODUCT ? " with the build's extra roots"
                                         : " with the test authority");
}

TEST(BuiltinValues, MakeAFileHostAnUpdateKeyAndARootStore) {
    const FileHost host = builtin_file_host();
    EXPECT_EQ(host.baseAddress.scheme(), "https");
    EXPECT_FALSE(host.allowLocalHttp);
    EXPECT_TRUE(read_minisign_public_key(builtin_update_key()));
    EXPECT_NE(http_detail::make_root_store(built_in_roots()), nullptr);
}

#ifdef QUARN_LAUNCHER
bool holds(const std::string& bytes, std::string_view part) {
    return std::search(bytes.begin(), bytes.end(),
                       std::boyer_moore_horspool_searcher(part.begin(), part.end())) != bytes.end();
}

TEST(BuiltinValues, EachLauncherHoldsItsOwnFormAndNoneOfTheOther) {
    const Values product = product_values();
    const Values test = test_values();
    const std::string test_authority = test::read_test_file(test::test_cert_path("test-ca.pem"));
    struct Case {
        const char* program;
        const Values& own;
        const Values& other;
    };
    for (const Case& c :
         {Case{QUARN_LAUNCHER, product, test}, Case{QUARN_LAUNCHER_TEST, test, product}}) {
        SCOPED_TRACE(c.program);
        const std::string bytes = test::read_test_file(c.program);
        ASSERT_FALSE(bytes.empty());
        struct Value {
            const char* name;
            const std::string& own;
            const std::string& other;
        };
        for (const Value& v :
             {Value{"file host address", c.own.address, c.other.address},
              Value{"document key", c.own.document_key_text, c.other.document_key_text},
              Value{"update key", c.own.update_key, c.other.update_key},
              Value{"roots", c.own.roots, c.other.roots},
              Value{"test authority", c.own.roots, test_authority}}) {
            SCOPED_TRACE(v.name);
            EXPECT_TRUE(holds(bytes, v.own)) << "the program lacks its own value";
            // Where one form's value holds the other's (a build whose settings are the test
            // values), the program holds both.
            EXPECT_EQ(holds(bytes, v.other), holds(v.own, v.other))
                << "the program holds the other form's value";
        }
    }
}
#endif

}  // namespace
}  // namespace quarn
