#include "app/shell/dispatch_command.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/commands/command_arguments.h"
#include "app/commands/open_game_folder.h"
#include "app/commands/post_picture.h"
#include "app/commands/set_setting.h"
#include "app/shell/folder_picker.h"
#include "app/shell/window_commands.h"

namespace quarn {
namespace {

LatestSnapshot latest_of(std::shared_ptr<LauncherState> launcher) {
    return [launcher = std::move(launcher)] { return launcher->latestSnapshot->load(); };
}

// The call's arguments, or none when the reply has been refused.
std::optional<nlohmann::json> arguments_of(std::string_view command, std::string_view args_json,
                                           CommandReply& reply) {
    auto parsed = parse_command_arguments(command, args_json);
    if (!parsed) {
        reply.refuse(std::move(parsed).error());
        return std::nullopt;
    }
    return std::move(*parsed);
}

// The launcher state, or none when the reply has been refused for want of it.
std::shared_ptr<LauncherState> launcher_for(std::string_view command, CommandReply& reply,
                                            const CommandServices& services) {
    std::shared_ptr<LauncherState> launcher = services.launcher ? services.launcher() : nullptr;
    if (!launcher) reply.refuse(not_available_refusal(command));
    return launcher;
}

void run_snapshot(CommandReply& reply, const CommandServices& services) {
    const std::shared_ptr<LauncherState> launcher =
        services.launcher ? services.launcher() : nullptr;
    const std::optional<Snapshot> latest =
        launcher ? launcher->latestSnapshot->load() : std::nullopt;
    reply.answer(latest ? snapshot_json_text(*latest) : "null");
}

void run_choose_folder(ShellWindow& window, CommandReply& reply, const CommandServices& services) {
    // Before the session runs there is no game folder to start from, and the picker opens all
    // the same.
    const std::shared_ptr<LauncherState> launcher =
        services.launcher ? services.launcher() : nullptr;
    std::optional<std::string> start =
        launcher ? picker_start_folder(launcher->latestSnapshot->load()) : std::nullopt;
    choose_folder(window, std::move(start), std::move(reply));
}

void run_send(std::string_view args_json, CommandReply& reply, const CommandServices& services) {
    constexpr std::string_view kCommand = "send";
    const auto args = arguments_of(kCommand, args_json, reply);
    if (!args) return;
    auto cmd = cmd_argument(*args, kCommand, "cmd");
    if (!cmd) return reply.refuse(std::move(cmd).error());
    const auto launcher = launcher_for(kCommand, reply, services);
    if (!launcher) return;
    // A session that has ended drops the command; the page is answered all the same.
    (void)launcher->sender.send(Command{std::move(*cmd)});
    reply.answer("null");
}

void run_set_setting(std::string_view args_json, CommandReply& reply,
                     const CommandServices& services) {
    constexpr std::string_view kCommand = "set_setting";
    const auto args = arguments_of(kCommand, args_json, reply);
    if (!args) return;
    auto name = text_argument(*args, kCommand, "name");
    if (!name) return reply.refuse(std::move(name).error());
    auto value = value_argument(*args, kCommand, "value");
    if (!value) return reply.refuse(std::move(value).error());
    const auto launcher = launcher_for(kCommand, reply, services);
    if (!launcher) return;
    auto cmd = set_setting(*name, *value, services.autostart);
    if (!cmd) return reply.refuse(std::move(cmd).error());
    (void)launcher->sender.send(Command{std::move(*cmd)});
    reply.answer("null");
}

void run_open_game_folder(CommandReply& reply, const CommandServices& services) {
    const auto launcher = launcher_for("open_game_folder", reply, services);
    if (!launcher) return;
    // What became of the opening is nobody's business but the desktop's.
    (void)open_game_folder(latest_of(launcher));
    reply.answer("null");
}

void run_post_picture(std::string_view args_json, CommandReply& reply,
                      const CommandServices& services) {
    constexpr std::string_view kCommand = "post_picture";
    const auto args = arguments_of(kCommand, args_json, reply);
    if (!args) return;
    auto id = text_argument(*args, kCommand, "id");
    if (!id) return reply.refuse(std::move(id).error());
    auto launcher = launcher_for(kCommand, reply, services);
    if (!launcher) return;
    // The thread's body is a copyable function; the reply it answers is not. When no thread can
    // be had, the body is dropped with the reply in it, which refuses the call.
    auto shared = std::make_shared<CommandReply>(std::move(reply));
    (void)services.threads.spawn(
        [id = std::move(*id), launcher = std::move(launcher), shared](std::stop_token) {
            const std::optional<std::string> picture =
                post_picture(id, latest_of(launcher), launcher->pictures);
            // A data address is ASCII: it is written as a JSON string as it stands.
            shared->answer(picture ? nlohmann::json(*picture).dump() : "null");
        });
}

}  // namespace

std::string not_available_refusal(std::string_view command) {
    return std::string(command) + " is not available: the launcher's session has not started";
}

std::string unknown_command_refusal(std::string_view command) {
    return "the launcher has no command " + std::string(command);
}

std::string nul_in_name_refusal() {
    return "a command name cannot hold the character NUL";
}

std::string nul_in_arguments_refusal(std::string_view command) {
    return "the arguments of command " + nlohmann::json(std::string(command)).dump() +
           " cannot hold the character NUL";
}

bool dispatch_command(ShellWindow& window, std::string_view command, std::string_view args_json,
                      CommandReply& reply, const CommandServices& services) {
    try {
        // Whatever a NUL would cut off is not looked at by any command, so no text holding one
        // is taken at all. The name is refused before it is matched or named in a refusal.
        if (command.find('\0') != std::string_view::npos) {
            reply.refuse(nul_in_name_refusal());
        } else if (args_json.find('\0') != std::string_view::npos) {
            reply.refuse(nul_in_arguments_refusal(command));
        } else if (command == "snapshot") {
            run_snapshot(reply, services);
        } else if (command == "send") {
            run_send(args_json, reply, services);
        } else if (command == "choose_folder") {
            run_choose_folder(window, reply, services);
        } else if (command == "set_setting") {
            run_set_setting(args_json, reply, services);
        } else if (command == "open_game_folder") {
            run_open_game_folder(reply, services);
        } else if (command == "post_picture") {
            run_post_picture(args_json, reply, services);
        } else {
            return run_window_command(window, command, reply);
        }
    } catch (const std::exception&) {
        // Memory ran out on the way: the call is refused rather than left waiting.
        reply.refuse(CommandReply::kDroppedText);
    }
    return true;
}

void report_window_shown(ShellWindow& window, const std::shared_ptr<LauncherState>& launcher) {
    if (!launcher) return;
    (void)launcher->sender.send(Command{cmd::WindowShown{!window.is_minimized()}});
}

}  // namespace quarn
