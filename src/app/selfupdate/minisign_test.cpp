/*
 * Tests the minisign reader and verifier against keys and signatures made by the real minisign
 * tool. It covers the key line and its refused variants, the fields of a signature, each kind of
 * verify failure, and the strict four-line signature format. Each signature is made over a file
 * written into a temporary folder, with a fixed trusted comment.
 */
#include "app/selfupdate/minisign.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/base64.h"
#include "support/minisign_tool.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::MinisignKeys;
using test::TempFolder;

// Signs a file with the real minisign tool and keeps what the checks need.
struct Signed {
    std::string content;
    std::string signature_text;
    Blake2b512Digest hash;
};

// The hash is computed here from the same content, so verify gets the same digest the launcher
// would compute while downloading.
Signed sign_with(const MinisignKeys& keys, const TempFolder& tmp, std::string content) {
    const auto file = tmp.path() / "installer";
    test::write_test_file(file, content);
    Signed out{content, test::minisign_sign(keys, file, "timestamp:1700000000\tfile:installer"),
               blake2b512(content)};
    return out;
}

// The kind of a failed check; none when the signature verified.
std::optional<MinisignError> failure(const Result<void, MinisignError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// The text with its n-th line (counting from 0) replaced.
std::string replace_line(const std::string& text, int n, const std::string& line) {
    // Every line gets a "\n" after it, including a last line that had none, so the result always
    // ends with a line end.
    std::string out;
    std::size_t start = 0;
    for (int i = 0; start < text.size(); ++i) {
        const std::size_t end = text.find('\n', start);
        const std::string current = text.substr(start, end - start);
        out += (i == n ? line : current) + "\n";
        // With no line feed left, start jumps to the end, which ends the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Gives line n without its line feed.
std::string line_of(const std::string& text, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

class MinisignTest : public ::testing::Test {
protected:
    MinisignKeys keys_ = test::update_test_keys();
    // This depends on keys_ being declared, and so built, before key_.
    MinisignPublicKey key_ = *read_minisign_public_key(keys_.public_key_line());
    TempFolder tmp_;
};

TEST_F(MinisignTest, ReadsTheKeyLineThatMinisignPrints) {
    const auto key = read_minisign_public_key("  " + keys_.public_key_line() + "\n");
    ASSERT_TRUE(key);
    // The key id that the tool writes into the comment line, least significant byte first.
    EXPECT_EQ(key->key_id, (MinisignKeyId{0xD4, 0x70, 0x09, 0xB3, 0xAA, 0xAE, 0x1F, 0xCF}));

    const std::string line = keys_.public_key_line();
    const auto bytes = *decode_base64(line);
    auto with_algorithm = [&](std::uint8_t first, std::uint8_t second) {
        auto changed = bytes;
        changed[0] = first;
        changed[1] = second;
        return encode_base64(changed);
    };
    // Each text is one step away from the accepted line. One character short or long breaks the
    // exact length, and only white space around the line is trimmed, so a space inside it or a
    // comment line before it is refused.
    const std::string refused[] = {
        "",
        line.substr(0, 55),
        line + "A",
        line.substr(0, 20) + " " + line.substr(20),         // a space inside
        with_algorithm('E', 'D'),                           // a signature's algorithm, not a key's
        "untrusted comment: minisign public key\n" + line,  // the whole file
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(read_minisign_public_key(text)) << text;
    }
}

TEST_F(MinisignTest, AcceptsASignatureOfTheToolAndRefusesEveryChangeToItsParts) {
    const Signed s = sign_with(keys_, tmp_, "#!/bin/sh\necho installed\n");
    const auto signature = read_minisign_signature(s.signature_text);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->key_id, key_.key_id);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:installer");
    EXPECT_TRUE(verify_minisign(key_, *signature, s.hash));

    // One letter of the content differs, so the hash differs and the file signature fails.
    Blake2b512Digest other_hash = blake2b512("#!/bin/sh\necho installeD\n");
    EXPECT_EQ(failure(verify_minisign(key_, *signature, other_hash)), MinisignError::badSignature);

    MinisignSignature other_comment = *signature;
    // The file signature stays valid, so only the global signature over the comment can fail.
    other_comment.trusted_comment = "timestamp:1700000000\tfile:other";
    EXPECT_EQ(failure(verify_minisign(key_, other_comment, s.hash)),
              MinisignError::badTrustedComment);

    MinisignSignature other_id = *signature;
    // A single flipped bit is enough for wrongKey, which is reported before any signature is
    // checked.
    other_id.key_id[0] ^= 1;
    EXPECT_EQ(failure(verify_minisign(key_, other_id, s.hash)), MinisignError::wrongKey);
}

TEST_F(MinisignTest, AnotherKeyIsRefusedByItsIdAndByItsSignatureUnderOurId) {
    TempFolder other_folder;
    // A second key pair, generated in its own folder so that it cannot touch the test keys.
    const MinisignKeys other = test::minisign_generate(other_folder.path());
    const Signed s = sign_with(other, tmp_, "payload");
    auto signature = read_minisign_signature(s.signature_text);
    ASSERT_TRUE(signature);
    EXPECT_EQ(failure(verify_minisign(key_, *signature, s.hash)), MinisignError::wrongKey);
    // The same signature relabelled with our key id still fails: the id is no proof.
    signature->key_id = key_.key_id;
    EXPECT_EQ(failure(verify_minisign(key_, *signature, s.hash)), MinisignError::badSignature);
}

TEST_F(MinisignTest, ReadsOnlyTheFourLinesOfAPrehashedSignatureFile) {
    const std::string text = sign_with(keys_, tmp_, "x").signature_text;
    ASSERT_TRUE(read_minisign_signature(text));

    std::string crlf;
    // Every line end becomes "\r\n", which is accepted because next_line strips the carriage
    // return.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(read_minisign_signature(crlf));
    EXPECT_TRUE(read_minisign_signature(text.substr(0, text.size() - 1)));  // no final line end

    // Decodes the signature line to get the tag bytes that the legacy case changes.
    const auto sig_bytes = *decode_base64(line_of(text, 1));
    auto legacy = sig_bytes;
    legacy[1] = 'd';  // "Ed": the legacy form, which signs the whole file
    // The cases, in order: an empty text; a fifth, empty line; an extra line; a first line without
    // the untrusted prefix; a trusted prefix without its space; the legacy tag; signature and
    // global lines cut by four characters, so their byte counts are wrong; a leading space, which
    // is not trimmed; and only three lines.
    const std::string refused[] = {
        "",
        text + "\n",
        text + "extra\n",
        replace_line(text, 0, "comment: minisign"),
        replace_line(text, 2, "trusted comment:missing space"),
        replace_line(text, 1, encode_base64(legacy)),
        replace_line(text, 1, line_of(text, 1).substr(4)),
        replace_line(text, 3, line_of(text, 3).substr(4)),
        replace_line(text, 3, " " + line_of(text, 3)),
        line_of(text, 1) + "\n" + line_of(text, 2) + "\n" + line_of(text, 3) + "\n",
    };
    for (const auto& bad : refused) {
        EXPECT_FALSE(read_minisign_signature(bad)) << bad;
    }
}

}  // namespace
}  // namespace quarn
