/*
 * Tests the three verifying readers with key pairs generated per test. A table of cases varies the
 * served body and the signature text around one canonical signature of kLatest; each case either
 * verifies and reads to the expected Latest record, or fails with exactly one error kind and
 * nothing more. Two further tests show that a document is read only once its signature holds, and
 * that config and manifest documents verify and read as well.
 */
#include "manifest/signed.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base64.h"

namespace quarn {
namespace {

// The final line end is part of the signed bytes, so a body with one more line end differs by a
// single byte and no longer verifies.
const std::string kLatest =
    "{\"sequence\": 7, \"build\": \"0.4.2\", \"manifest\": \"game/manifests/7.json\"}\n";

// Each Signer generates its own key pair, so two signers in one test hold different keys; sign()
// returns the canonical base64 text with no white space around it.
struct Signer {
    Ed25519KeyPair pair = ed25519_generate();
    std::string sign(std::string_view body) const {
        return encode_base64(ed25519_sign(pair.secret_key, body));
    }
};

using Kind = DocumentError::Kind;

// The expected error holds the kind and a default-constructed second field, so comparing the whole
// error also checks that verification adds no detail beyond the kind.
DocumentError only(Kind kind) { return DocumentError{kind, {}}; }

struct Case {
    const char* name;
    std::function<std::string(const std::string& body)> body;  // what is served
    // The signature file, given the canonical signature of the original body and a signer of
    // another key.
    std::function<std::string(const std::string& canonical, const Signer& other)> signature;
    std::optional<Kind> error;  // nothing: verifies and reads
};

std::string same(const std::string& s) { return s; }
std::string canonical(const std::string& sig, const Signer&) { return sig; }

// A 64-byte signature is 88 base64 characters: 64 = 21 × 3 + 1, so 22 groups of four, the last
// ending in "==". Keeping 86 characters drops exactly that padding.
const Case kCases[] = {
    {"BareSignature", same, canonical, std::nullopt},
    {"FinalLineEnd", same, [](auto& s, auto&) { return s + "\n"; }, std::nullopt},
    {"CarriageReturnLineEnd", same, [](auto& s, auto&) { return s + "\r\n"; }, std::nullopt},
    {"SpacesAndTabsAround", same, [](auto& s, auto&) { return " \t " + s + "\t \n"; },
     std::nullopt},
    {"UnicodeWhiteSpaceAround", same,
     [](auto& s, auto&) { return "\xE3\x80\x80" + s + "\xC2\xA0"; }, std::nullopt},
    {"PaddingLeftOut", same, [](auto& s, auto&) { return s.substr(0, 86); }, Kind::badSignature},
    {"LineBreakInside", same,
     [](auto& s, auto&) { return s.substr(0, 40) + "\n" + s.substr(40); }, Kind::badSignature},
    {"EmptySignatureFile", same, [](auto&, auto&) { return std::string(); }, Kind::badSignature},
    {"OnlyWhiteSpace", same, [](auto&, auto&) { return std::string(" \n"); },
     Kind::badSignature},
    {"SixtyThreeBytes", same,
     [](auto&, auto&) { return encode_base64(std::vector<std::uint8_t>(63, 1)); },
     Kind::badSignature},
    {"SixtyFiveBytes", same,
     [](auto& s, auto&) {
         // The canonical text always decodes; one appended zero byte gives 65 bytes, encoded
         // canonically, so only the length is wrong.
         auto bytes = *decode_base64(s);
         bytes.push_back(0);
         return encode_base64(bytes);
     },
     Kind::badSignature},
    {"AnotherKey", same, [](auto&, auto& other) { return other.sign(kLatest); },
     Kind::badSignature},
    {"BodyWithOneAddedLineEnd", [](auto& b) { return b + "\n"; }, canonical, Kind::badSignature},
};

class VerifyLatest : public testing::TestWithParam<Case> {};

TEST_P(VerifyLatest, ChecksTheSignatureOverTheExactBytes) {
    const Signer signer, other;
    const Case& c = GetParam();
    // The signature is always made over kLatest, not over the served body, so a case that changes
    // the body must fail the signature.
    const auto result = verify_latest(c.body(kLatest), c.signature(signer.sign(kLatest), other),
                                      signer.pair.public_key);
    if (!c.error) {
        ASSERT_TRUE(result) << static_cast<int>(result.error().kind);
        EXPECT_EQ(*result, (Latest{7, "0.4.2", "game/manifests/7.json"}));
    } else {
        ASSERT_FALSE(result);
        // An equal error here means the kind matches and no other field is set.
        EXPECT_EQ(result.error(), only(*c.error));
    }
}

// Each instantiated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyLatest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifySignedDocument, ReadsTheDocumentOnlyAfterTheSignatureHolds) {
    const Signer signer;
    const auto& key = signer.pair.public_key;

    // Correctly signed, but a second JSON value follows the record.
    const std::string two_values = kLatest + "{}";
    // The signature is over these exact bytes, so the failure comes from the JSON reader refusing
    // the trailing value.
    EXPECT_EQ(verify_latest(two_values, signer.sign(two_values), key).error(),
              only(Kind::invalid));

    // Broken JSON under a wrong signature is a signature failure: it is never read.
    const std::string broken = "{\"sequence\": 7,";
    // The same broken text fails as badSignature under kLatest's signature, and as invalid only
    // once it is signed itself.
    EXPECT_EQ(verify_latest(broken, signer.sign(kLatest), key).error(),
              only(Kind::badSignature));
    EXPECT_EQ(verify_latest(broken, signer.sign(broken), key).error(),
              only(Kind::invalid));
}

TEST(VerifySignedDocument, ReadsEachOfTheThreeRecords) {
    const Signer signer;
    const auto& key = signer.pair.public_key;

    const std::string config = R"({"backendUrl":"https://api.example/","server":"w.example:7777"})";
    auto c = verify_config(config, signer.sign(config), key);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->server, "w.example:7777");

    const std::string manifest =
        R"({"build":"0.4.2","sequence":7,"exe":"a.exe","files":[{"path":"a.exe","size":3,)"
        R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}]})";
    // A line end after the manifest's signature text is trimmed away and still verifies.
    auto m = verify_manifest(manifest, signer.sign(manifest) + "\n", key);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->files.size(), 1u);
    // A valid signature by the right key over another document is still badSignature.
    EXPECT_EQ(verify_manifest(manifest, signer.sign(config), key).error(),
              only(Kind::badSignature));

    // A record of the wrong kind under a good signature does not read.
    EXPECT_EQ(verify_config(kLatest, signer.sign(kLatest), key).error(),
              only(Kind::invalid));
}

}  // namespace
}  // namespace quarn
