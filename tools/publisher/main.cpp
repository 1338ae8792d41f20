// quarn-publish: writes a file host tree from a folder of game files, makes a key pair, or
// publishes an update of the launcher itself into a file host tree (launcher_update.h).
//
//   quarn-publish keygen SECRET_FILE PUBLIC_FILE
//   quarn-publish publish --files DIR --build X.Y.Z --sequence N --key SECRET_FILE --out DIR
//                 [--backend URL] [--server HOST:PORT] [--exe PATH] [--prereq PATH]
//                 [--notes FILE]
//   quarn-publish launcher-update --installer FILE --version X.Y.Z --platform NAME --url URL
//                 --key MINISIGN_SECRET_KEY --out DIR [--notes TEXT] [--public-key KEY]
//
// --public-key is the base64 line of the minisign public key that the launchers to update hold
// (the second line of its .pub file); by default the one built into this build.

#include <algorithm>
#include <charconv>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "launcher_update.h"
#include "publisher.h"

namespace {

using namespace quarn;
using namespace quarn::publisher;

int usage() {
    std::cerr << "usage:\n"
                 "  quarn-publish keygen SECRET_FILE PUBLIC_FILE\n"
                 "  quarn-publish publish --files DIR --build X.Y.Z --sequence N --key SECRET_FILE"
                 " --out DIR\n"
                 "                [--backend URL] [--server HOST:PORT] [--exe PATH]"
                 " [--prereq PATH] [--notes FILE]\n"
                 "  quarn-publish launcher-update --installer FILE --version X.Y.Z"
                 " --platform NAME --url URL\n"
                 "                --key MINISIGN_SECRET_KEY --out DIR [--notes TEXT]"
                 " [--public-key KEY]\n";
    return 2;
}

using Arguments = std::map<std::string, std::string, std::less<>>;

// The "--name value" pairs after the command, each name once; none when they are not that.
std::optional<Arguments> named_arguments(int argc, char** argv) {
    Arguments args;
    for (int i = 2; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (!name.starts_with("--") || i + 1 >= argc) return std::nullopt;
        if (!args.emplace(name.substr(2), argv[i + 1]).second) return std::nullopt;
    }
    return args;
}

int fail(const std::string& message) {
    std::cerr << "quarn-publish: " << message << "\n";
    return 1;
}

int keygen(const std::string& secret_file, const std::string& public_file) {
    const Ed25519KeyPair pair = ed25519_generate();
    if (auto r = write_text_file(secret_file, secret_key_text(pair.secret_key)); !r) {
        return fail(r.error());
    }
    if (auto r = write_text_file(public_file, public_key_text(pair.public_key)); !r) {
        return fail(r.error());
    }
    return 0;
}

int publish_command(int argc, char** argv) {
    auto named = named_arguments(argc, argv);
    if (!named) return usage();
    Arguments& args = *named;
    for (const char* required : {"files", "build", "sequence", "key", "out"}) {
        if (!args.contains(required)) return usage();
    }

    PublishOptions options;
    options.game_files = args["files"];
    options.build = args["build"];
    const std::string& seq = args["sequence"];
    auto [end, ec] = std::from_chars(seq.data(), seq.data() + seq.size(), options.sequence);
    if (ec != std::errc() || end != seq.data() + seq.size()) return fail("bad sequence " + seq);
    auto pair = read_secret_key(args["key"]);
    if (!pair) return fail("cannot read a secret key from " + args["key"]);
    options.key = pair->secret_key;
    if (args.contains("backend")) options.backend_url = args["backend"];
    if (args.contains("server")) options.server = args["server"];
    if (args.contains("exe")) options.exe = args["exe"];
    if (args.contains("prereq")) options.prereq = args["prereq"];
    if (args.contains("notes")) options.notes = args["notes"];

    if (auto r = publish(options, args["out"]); !r) return fail(r.error());
    return 0;
}

int launcher_update_command(int argc, char** argv) {
    auto named = named_arguments(argc, argv);
    if (!named) return usage();
    Arguments& args = *named;
    static constexpr std::string_view kKnown[] = {"installer", "version", "platform", "url",
                                                  "key",       "out",     "notes",    "public-key"};
    for (const auto& entry : args) {
        if (std::find(std::begin(kKnown), std::end(kKnown), entry.first) == std::end(kKnown)) {
            return usage();
        }
    }
    for (const char* required : {"installer", "version", "platform", "url", "key", "out"}) {
        if (!args.contains(required)) return usage();
    }
    LauncherUpdateOptions options{
        .installer = args["installer"],
        .version = args["version"],
        .platform = args["platform"],
        .url = args["url"],
        .minisign_key = args["key"],
        .notes = std::nullopt,
    };
    if (args.contains("notes")) options.notes = args["notes"];
    if (args.contains("public-key")) options.update_key = args["public-key"];
    if (auto r = publish_launcher_update(options, args["out"]); !r) return fail(r.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (command == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
    if (command == "publish") return publish_command(argc, argv);
    if (command == "launcher-update") return launcher_update_command(argc, argv);
    return usage();
}
