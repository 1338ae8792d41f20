/*
 * Drives the external minisign program to make key pairs and signatures for tests, then reads back
 * the files it wrote. Each call goes through run_minisign, which starts minisign found on PATH
 * with its standard streams on /dev/null and throws std::runtime_error when it cannot start or
 * ends with anything but exit status 0.
 */
#include "support/minisign_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace quarn::test {

namespace {

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs minisign with the arguments, its output thrown away and no input, and waits for it.
void run_minisign(std::vector<std::string> arguments) {
    // Putting the program name in as argv[0] moves the caller's first argument to arguments[1],
    // such as "-G" or "-S", which is the one the failure message names.
    arguments.insert(arguments.begin(), "minisign");
    std::vector<char*> argv;
    // argv points into the strings of arguments, so arguments must stay unchanged until the spawn
    // has returned.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot run minisign (install it: scripts/deps.sh test)");
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other waitpid error throws.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("minisign failed: minisign " + arguments[1]);
    }
}

}  // namespace

std::string MinisignKeys::public_key_line() const {
    std::istringstream lines(read_whole(public_key));
    std::string line;
    std::getline(lines, line);  // the untrusted comment
    // The second line is the key; a file with fewer than two lines gives an empty string.
    std::getline(lines, line);
    return line;
}

MinisignKeys update_test_keys() {
    const std::filesystem::path keys = std::filesystem::path(QUARN_TEST_KEYS_DIR);
    return {keys / "update-test.pub", keys / "update-test.key"};
}

MinisignKeys minisign_generate(const std::filesystem::path& folder) {
    MinisignKeys keys{folder / "minisign.pub", folder / "minisign.key"};
    run_minisign({"-G", "-W", "-p", keys.public_key.string(), "-s", keys.secret_key.string()});
    return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          std::string_view trusted_comment) {
    // The signature lands next to the file, so "installer.bin" gets "installer.bin.minisig".
    const std::filesystem::path signature = file.string() + ".minisig";
    run_minisign({"-S", "-s", keys.secret_key.string(), "-m", file.string(), "-x",
                  signature.string(), "-t", std::string(trusted_comment)});
    return read_whole(signature);
}

}  // namespace quarn::test
