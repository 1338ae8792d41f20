#pragma once

// The toolkit's side of the folder picker (folder_picker.h): GTK's native folder chooser, which
// is the desktop portal's picker where the desktop offers one and GTK's own dialog elsewhere.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/shell/window.h"

namespace quarn {

// Main thread only. Opens the chooser for one folder, modal and transient for `owner`, on
// `start_folder` or, without one, on the user's home folder, and returns at once; `answer` is
// called once from the chooser's response, on the main thread.
void open_folder_picker(GtkWindow* owner, const std::optional<std::string>& start_folder,
                        ShellWindow::FolderAnswer answer);

}  // namespace quarn
