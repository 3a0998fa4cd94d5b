// The progress line on standard error: drawn over itself, and ended with a
// newline before anything else reaches the terminal (a fault, a console
// line on standard output).
#pragma once

#include <string>

namespace zebhost {

// Draws the line in place of the one drawn last.
void progress_draw(const std::string& text);
// Ends a drawn line with a newline; nothing when none is drawn. Any thread.
void progress_end_line();

} // namespace zebhost
