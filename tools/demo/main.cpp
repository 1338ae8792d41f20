// quarn-demo: writes the demo's game world into a folder, or publishes its next build.
//
//   quarn-demo write FOLDER [--port N] [--nginx-user NAME] [--mebibyte BYTES]
//   quarn-demo publish-next FOLDER [--mebibyte BYTES]
//
// The first prints the file host's address, which the launcher of the demo is built with; the
// second prints the new build. scripts/demo-host.sh runs both and starts nginx. --mebibyte
// makes the world smaller for tests: the number of bytes that stands for one MiB of the build
// (a world of about 100 such units); publish-next must then be given the same number.

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "demo_world.h"

namespace {

using namespace quarn;

int usage() {
    std::cerr << "usage:\n"
                 "  quarn-demo write FOLDER [--port N] [--nginx-user NAME] [--mebibyte BYTES]\n"
                 "  quarn-demo publish-next FOLDER [--mebibyte BYTES]\n";
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "quarn-demo: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view command = argv[1];
    const std::filesystem::path folder = argv[2];

    demo::DemoOptions options;
    options.game_program = QUARN_DEMO_GAME;
    options.certificate = QUARN_DEMO_CERTS_DIR "/server.pem";
    options.certificate_key = QUARN_DEMO_CERTS_DIR "/server-key.pem";
    options.secret_key = QUARN_DEMO_SECRET_KEY;
    options.launcher_version = QUARN_DEMO_LAUNCHER_VERSION;
    for (int i = 3; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[i + 1];
        if (name == "--port") {
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size() || options.port == 0) {
                return fail("bad port " + std::string(value));
            }
        } else if (name == "--nginx-user") {
            options.nginx_user = std::string(value);
        } else if (name == "--mebibyte") {
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.mebibyte);
            if (ec != std::errc() || end != value.data() + value.size() || options.mebibyte == 0) {
                return fail("bad size " + std::string(value));
            }
        } else {
            return usage();
        }
    }

    try {
        if (command == "write") {
            if (auto r = demo::write_demo(folder, options); !r) return fail(r.error());
            std::cout << demo::file_host_url(options.port) << "\n";
            return 0;
        }
        if (command == "publish-next") {
            auto build = demo::publish_next(folder, options);
            if (!build) return fail(build.error());
            std::cout << *build << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        // The file system's and the JSON library's exceptions end here, with their message.
        return fail(e.what());
    }
    return usage();
}
