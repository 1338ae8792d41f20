#pragma once

// The test game: a small real program (support/test_game/test_game.c) that tests start where
// the launcher starts the game or the prerequisite installer. It reports how it was started
// (its arguments, its working folder, the descriptors and signal states it inherited) through a
// named pipe, and stays running until the test lets it go, so that a test can look at a running
// game and at its end without sleeping:
//
//   TempFolder tmp;
//   TestGame game(tmp.path() / "pipes");
//   copy_test_game(tmp.path() / "game" / "Game.exe");
//   ...start it...
//   auto record = game.next_record();   // it runs now
//   game.release();                      // and now it ends

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

// What one started game wrote about itself.
struct GameRecord {
    int pid = 0;
    std::string folder;  // its working folder
    std::vector<std::string> arguments;
    std::vector<int> descriptors;  // open above the standard streams when it started
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
};

struct TestGameOptions {
    bool hold = true;   // stay running until released
    int exit_code = 0;  // the code it ends with
};

// The pipes through which the games started while this object lives report and hold, named in
// the environment that started programs inherit. One at a time per process.
class TestGame {
public:
    explicit TestGame(const std::filesystem::path& pipes, TestGameOptions options = {});
    // Releases the games and takes the names out of the environment.
    ~TestGame();
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    // The next record that a started game wrote, or none when none comes before the timeout.
    std::optional<GameRecord> next_record(
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Lets every game that holds end; games started afterwards end at once.
    void release();

private:
    int record_fd_ = -1;
    int hold_fd_ = -1;
    std::string pending_;
};

// Copies the test game's program to the path (creating the folders above it) without any
// execute bit, as the installation leaves a game file.
void copy_test_game(const std::filesystem::path& to);
// Writes a shell script that holds like the test game and records only its pid.
void write_test_game_script(const std::filesystem::path& to);

// The pids of this process's children that have ended and have not been reaped.
std::vector<int> zombie_children();
// True while a process with the pid exists, a zombie included.
bool process_exists(int pid);

}  // namespace quarn::test
