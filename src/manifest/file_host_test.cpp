/*
 * Checks that make_file_host takes an https address and a base64 public key text, and that every
 * refusal throws BuiltinValueError with a fixed message. The key files are read from the source
 * tree through QUARN_SOURCE_DIR, so the tests see the files' exact bytes, trailing byte included.
 */
#include "manifest/file_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/base64.h"

namespace quarn {
namespace {

std::string source_file(const char* relative) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    // A file that fails to open yields an empty string, which the size assertion below then
    // reports.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinFileHost, IsAnHttpsAddressWithAKeyAndNoLocalHttp) {
    const FileHost host = builtin_file_host();
    EXPECT_EQ(host.baseAddress.scheme(), "https");
    EXPECT_FALSE(host.allowLocalHttp);
}

TEST(BuiltinFileHost, AcceptsTheProductAndTheTestKeyFiles) {
    // The product's key file is the one that the message of a broken key names.
    for (const char* file : {kDocumentKeyFileText, "tests/support/keys/test.pub"}) {
        const std::string text = source_file(file);
        // The 45 bytes are 44 base64 characters for the 32 key bytes, ending in one '=', plus one
        // trailing byte that make_file_host trims.
        ASSERT_EQ(text.size(), 45u) << file;
        const FileHost host = make_file_host("https://files.example/game/", text);
        EXPECT_EQ(encode_base64(host.documentKey.bytes()), text.substr(0, 44));
        EXPECT_EQ(host.baseAddress.href(), "https://files.example/game/");
    }
}

TEST(BuiltinFileHost, EndsWithAMessageOnABrokenBuiltInValue) {
    const std::string good_key = source_file("tests/support/keys/test.pub");
    // Trailing spaces, carriage returns, line breaks and tabs are all trimmed.
    EXPECT_NO_THROW(make_file_host("https://h.example", good_key.substr(0, 44)));
    EXPECT_NO_THROW(make_file_host("https://h.example", good_key.substr(0, 44) + " \r\n\t"));

    try {
        (void)make_file_host("files.example", good_key);
        FAIL() << "a relative address was taken";
    } catch (const BuiltinValueError& e) {
        EXPECT_STREQ(e.what(), "the file host's address is an address");
    }
    for (const char* address : {"http://files.example/", "HTTP://127.0.0.1/", "ftp://h.example/"}) {
        try {
            (void)make_file_host(address, good_key);
            ADD_FAILURE() << "took the address " << address;
        } catch (const BuiltinValueError& e) {
            EXPECT_STREQ(e.what(), "the file host's address is not an https address");
        }
    }

    // Every text here must fail with the one key message, whatever the reason for the refusal.
    const std::string bad_keys[] = {
        "",
        " " + good_key,                                       // white space only at the end
        good_key.substr(0, 43) + "\n",                        // padding left out
        encode_base64(std::vector<std::uint8_t>(31, 9)),      // 31 bytes
        encode_base64(std::vector<std::uint8_t>(32, 0)),      // a point of small order
        good_key.substr(0, 20) + "\n" + good_key.substr(20),  // a line break inside
    };
    for (const std::string& key : bad_keys) {
        try {
            (void)make_file_host("https://h.example", key);
            ADD_FAILURE() << "accepted the key text " << key;
        } catch (const BuiltinValueError& e) {
            EXPECT_STREQ(e.what(), "src/manifest/publish.pub is not a public key");
        }
    }
}

}  // namespace
}  // namespace quarn
