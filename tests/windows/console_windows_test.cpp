// The console on Windows: what counts as a terminal (a console, not the NUL device the C runtime's
// isatty accepts), and the escape codes turned on in a real console.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>

#include "cli/console.h"

namespace {

TEST(WindowsConsole, NulFilesAndPipesAreNoTerminal) {
  const int nul = _open("NUL", _O_WRONLY);
  ASSERT_GE(nul, 0);
  EXPECT_NE(_isatty(nul), 0);  // what a check by the C runtime would have believed
  EXPECT_FALSE(vid::cli::IsTerminal(nul));
  _close(nul);
  int pipe[2];
  ASSERT_EQ(_pipe(pipe, 256, _O_BINARY), 0);
  EXPECT_FALSE(vid::cli::IsTerminal(pipe[1]));
  // Nothing to turn on in a pipe: whoever reads it decides what the codes mean.
  EXPECT_TRUE(vid::cli::TerminalTakesEscapes(pipe[1]));
  _close(pipe[0]);
  _close(pipe[1]);
}

// Needs the console of a terminal (scripts/test-windows.sh runs it under one).
TEST(WindowsConsole, EscapeCodesAreTurnedOnInAConsole) {
  if (!vid::cli::IsTerminal(2)) GTEST_SKIP() << "stderr is no console";
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(handle, &before));
  ASSERT_TRUE(SetConsoleMode(handle, before & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  EXPECT_TRUE(vid::cli::TerminalTakesEscapes(2));
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(handle, &after));
  EXPECT_NE(after & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  EXPECT_EQ(after & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING},
            before & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
  SetConsoleMode(handle, before);
}

}  // namespace
