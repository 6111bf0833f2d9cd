// What the console code asks of the OS (console_posix.cpp, console_windows.cpp).
#pragma once

namespace vid::cli {

// Columns of the terminal on descriptor fd; 80 when it is not a terminal or does not tell.
int TerminalWidth(int fd);

}  // namespace vid::cli
