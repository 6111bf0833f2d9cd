// Entry point of vid-arer-cli on Windows: the arguments as the wide text Windows keeps, converted
// to UTF-8 (the narrow argv is in the ANSI code page and loses what it cannot show), the console
// switched to UTF-8 output, and stdout and stderr in binary mode: lines end in LF through a pipe
// or into a file, as the report files do (the C runtime's text mode would make that CR LF).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
// The C runtime's descriptor modes.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 1 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The console's code page outlives the program: the user's console gets its own back.
UINT g_consoleCodePage = 0;

void RestoreConsoleCodePage() {
  if (g_consoleCodePage != 0) SetConsoleOutputCP(g_consoleCodePage);
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  g_consoleCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(RestoreConsoleCodePage);
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide == nullptr) return vid::cli::RunCli(argc, argv);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(wideCount));
  for (int i = 0; i < wideCount; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return vid::cli::RunCli(wideCount, pointers.data());
}
