#pragma once
// Private to the GTK backend: files and folders dragged onto a web view. Drags that offer a list of addresses
// (text/uri-list) are taken from the web view, which would otherwise navigate to a dropped file, and reported as
// DragEvents: Enter once the paths are known, Over on each move, Drop with the paths, Leave when the drag goes
// away without a drop. Other drags (text, an element of the page) stay the page's.
#include <gtk/gtk.h>

#include <functional>

#include "shell/core/backend.hpp"

namespace shell::gtk {

// `report` is called on the main thread for as long as `view` lives.
void accept_file_drops(GtkWidget* view, std::function<void(const DragEvent&)> report);

}  // namespace shell::gtk
