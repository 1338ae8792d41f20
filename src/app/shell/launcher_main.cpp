#include "app/shell/launcher_main.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/selfupdate/self_update.h"
#include "app/session/session_start.h"
#include "app/settings/settings.h"
#include "app/shell/dispatch_command.h"
#include "app/shell/guard_keeper.h"
#include "app/shell/launcher_options.h"
#include "app/shell/program_end.h"
#include "app/shell/session_keeper.h"
#include "app/shell/shell_threads.h"
#include "manifest/file_host.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace quarn {
namespace {

constexpr const char* kIdentifier = "com.quarn.launcher";
constexpr const char* kProductName = "Quarn Launcher";
// How long the way out waits for the shell's threads. The start-up task ends within moments of
// the stop; a picture fetch that is still waiting for its server after this is left behind.
constexpr auto kShellThreadsGrace = std::chrono::seconds(2);

// Everything that lives as long as the process. It is never destroyed: the process leaves
// through end_program, with threads that may still use it.
struct Program {
    Program(LauncherOptions opts, std::vector<std::string> args)
        : options(std::move(opts)),
          arguments(std::move(args)),
          shell(std::make_shared<WindowSessionShell>(options.observe_event)) {}

    LauncherOptions options;
    std::vector<std::string> arguments;
    std::shared_ptr<WindowSessionShell> shell;
    GuardKeeper guard;
    Autostart autostart{kIdentifier, kProductName, {std::string(kMinimizedSwitch)}};
    ShellThreads threads;
    SessionKeeper sessions;
};

[[noreturn]] void fail_to_start(const std::string& why) {
    std::fprintf(stderr, "the launcher starts: %s\n", why.c_str());
    end_program(1);
}

// Asks the way out to run: the window closes, and with it the window's run ends. Returns at
// once, so the session may call it (close on play) from its own thread.
void close_the_window(const WindowSessionShell& shell) {
    if (ShellWindow* window = shell.window()) window->close();
}

// The answer to a later start of the launcher: this one's window comes forward. The guard asks
// from its own thread, possibly before the window exists; a start that comes then finds the
// window about to be shown anyway.
void show_window(const Program& program) {
    if (ShellWindow* window = program.shell->window()) window->present();
}

// The file host: the built-in one, or the address that a test build was given with the
// built-in document key. Throws BuiltinValueError when either cannot be used.
FileHost file_host_of(const LauncherOptions& options) {
    FileHost host = builtin_file_host();
    if (options.file_host) {
        const std::optional<Url> address = parse_url(*options.file_host);
        if (!address || address->scheme() != "https") {
            throw BuiltinValueError("the file host address " + *options.file_host +
                                    " is not an https address");
        }
        host.baseAddress = *address;
    }
    return host;
}

void start_the_session(Program& program, const FileHost& host) {
    SessionStart start{
        .shell = program.shell,
        .arguments = program.arguments,
        .exitLauncher = [shell = program.shell] { close_the_window(*shell); },
    };
    if (program.options.file_host) start.fileHost = std::make_shared<const FileHost>(host);
    auto session = start_session(std::move(start));
    // Without its thread there is no session: the page stays as it was, and the window can
    // still be closed.
    if (session) {
        program.sessions.keep(std::move(*session));
    } else {
        std::fprintf(stderr, "the launcher starts: %s\n", session.error().c_str());
    }
}

// The start-up task: the self-update, then the session on every road on which the launcher goes
// on; after a started installer, the way out.
void start_up_task(Program& program, std::stop_token stop) {
    try {
        const FileHost host = file_host_of(program.options);
        SelfUpdateSettings settings{
            .file_host_base = host.baseAddress,
            .work_folder = settings_path().parent_path() / "update",
        };
        if (program.options.update_request_limit) {
            settings.request_limit = *program.options.update_request_limit;
        }
        if (program.options.update_deadline) {
            settings.update_deadline = *program.options.update_deadline;
        }
        SelfUpdateHooks hooks;
        hooks.emit = [&program](std::string_view name, std::string_view json) {
            program.shell->send_event(name, json);
        };
        hooks.start_installer = [](const std::filesystem::path& installer,
                                   const std::vector<std::string>& args) {
            return start_program(ProgramStart{
                .program = installer, .arguments = args, .working_folder = std::nullopt});
        };
        // The lock is lent to the installer, and taken back, answering later starts as the
        // launcher's start does, when the installer does not start.
        lend_guard_to_installer(hooks, program.guard, kIdentifier,
                                [&program] { show_window(program); });
        const StartUpEnd end = start_up(
            settings, hooks, [&] { start_the_session(program, host); }, stop);
        // Another launcher that took the lock while the installer failed to start runs in this
        // one's place: this one ends as after a started update.
        if (end == StartUpEnd::exitAfterUpdate || end == StartUpEnd::replaced) {
            close_the_window(*program.shell);
        }
    } catch (const BuiltinValueError& e) {
        // A fault of the build itself: neither the self-update nor the session runs.
        std::fprintf(stderr, "the launcher starts: %s\n", e.what());
    }
}

// The way out's work, run by end_program on the main thread after the window's run. Later
// starts are told that the launcher is ending before anything else (the window has done so as
// it went, should the way out have begun there): they wait until the lock is given up below,
// after the session has ended, and then start a launcher of their own.
void stop_program(Program& program) {
    program.guard.set_ending();
    program.threads.stop(std::chrono::steady_clock::now() + kShellThreadsGrace);
    program.sessions.stop();
    program.guard.release();
}

ShellHooks hooks_of(Program& program) {
    ShellHooks hooks;
    hooks.on_setup = [&program](ShellWindow& window) {
        program.shell->attach(window);
        if (!program.options.start_up) return;
        if (!program.threads.spawn(
                [&program](std::stop_token stop) { start_up_task(program, stop); })) {
            std::fputs("the launcher starts: no thread for the start-up task\n", stderr);
        }
    };
    // From the moment the window goes, this launcher can show nothing to a later start.
    hooks.on_gone = [&program] { program.guard.set_ending(); };
    hooks.on_window_event = [&program](ShellWindow& window, WindowEvent event) {
        report_window_shown(window, program.shell->launcher_state());
        if (program.options.extra_window_event) program.options.extra_window_event(window, event);
    };
    hooks.on_command = [&program](ShellWindow& window, std::string_view command,
                                  std::string_view args, CommandReply reply) {
        const CommandServices services{
            .launcher = [&program] { return program.shell->launcher_state(); },
            .autostart = program.autostart,
            .threads = program.threads,
        };
        if (dispatch_command(window, command, args, reply, services)) return;
        if (program.options.extra_command &&
            program.options.extra_command(window, command, args, reply)) {
            return;
        }
        reply.refuse(unknown_command_refusal(command));
    };
    return hooks;
}

}  // namespace

void launcher_main(int argc, char** argv, LauncherOptions options) {
    std::vector<std::string> arguments(argv, argv + argc);
    auto* program = new Program(std::move(options), std::move(arguments));
    set_program_stop([program] { stop_program(*program); });

    auto instance = start_single_instance(kIdentifier, [program] { show_window(*program); });
    if (!instance) fail_to_start(instance.error().message);
    if (const auto* second = std::get_if<SecondStart>(&*instance)) {
        if (*second == SecondStart::shown) end_program(0);
        fail_to_start("another launcher runs but does not answer");
    }
    program->guard.keep(std::get<InstanceGuard>(std::move(*instance)));

    const auto ran = run_window(argc, argv, program->options.shell, hooks_of(*program));
    if (!ran) fail_to_start(ran.error());
    end_program(0);
}

void launcher_main(int argc, char** argv) {
    launcher_main(argc, argv, launcher_options(argc, argv));
}

}  // namespace quarn
