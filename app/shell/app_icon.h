// The program's icon (icons/quarvix.svg), built into the program so the
// window and the task switcher show it also where it is not installed.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace quarvix::shell {

// The SVG text of the icon.
std::string_view app_icon_svg();

// Gives `window` the icon at the sizes task switchers and title bars ask for.
void set_window_icon(GtkWindow* window);

}  // namespace quarvix::shell
