#include "app/shell/folder_picker_gtk.h"

#include <optional>
#include <string>
#include <utility>

#include "app/shell/folder_picker.h"

namespace quarn {
namespace {

// The local path of the chosen folder, or none when the player did not accept a choice or the
// choice has no local path.
std::optional<std::string> chosen_path(GtkNativeDialog* dialog, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file == nullptr) return std::nullopt;
    char* path = g_file_get_path(file);
    g_object_unref(file);
    if (path == nullptr) return std::nullopt;
    std::string text(path);
    g_free(path);
    return text;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* answer = static_cast<ShellWindow::FolderAnswer*>(data);
    try {
        const auto path = chosen_path(dialog, response);
        if (*answer) {
            auto once = std::exchange(*answer, nullptr);
            once(chosen_folder_text(path));
        }
    } catch (...) {
        // Nothing may unwind into the toolkit.
    }
    // The chooser was ours alone; releasing it also releases `answer`.
    g_object_unref(dialog);
}

}  // namespace

void open_folder_picker(GtkWindow* owner, const std::optional<std::string>& start_folder,
                        ShellWindow::FolderAnswer answer) {
    const std::string title(kFolderPickerTitle);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    // Without a folder of the game's to start from, the chooser opens on the user's home folder
    // rather than on its own default, the list of recent files, which holds no folders to choose
    // and where a typed path leads nowhere.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                        start_folder ? start_folder->c_str() : g_get_home_dir());
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_response),
        new ShellWindow::FolderAnswer(std::move(answer)),
        [](gpointer data, GClosure*) { delete static_cast<ShellWindow::FolderAnswer*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace quarn
