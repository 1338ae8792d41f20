// quarn-publish: writes a file host tree from a folder of game files, or makes a key pair.
//
//   quarn-publish keygen SECRET_FILE PUBLIC_FILE
//   quarn-publish publish --files DIR --build X.Y.Z --sequence N --key SECRET_FILE --out DIR
//                 [--backend URL] [--server HOST:PORT] [--exe PATH] [--prereq PATH]
//                 [--notes FILE]

#include <charconv>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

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
                 " [--prereq PATH] [--notes FILE]\n";
    return 2;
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
    std::map<std::string, std::string, std::less<>> args;
    for (int i = 2; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (!name.starts_with("--") || i + 1 >= argc) return usage();
        if (!args.emplace(name.substr(2), argv[i + 1]).second) return usage();
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (command == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
    if (command == "publish") return publish_command(argc, argv);
    return usage();
}
