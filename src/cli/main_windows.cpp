// Entry point of vid-arer-cli on Windows: the arguments as the wide text Windows keeps, converted
// to UTF-8 (the narrow argv is in the ANSI code page and loses what it cannot show), and the
// console switched to UTF-8 output.
#include <windows.h>
#include <shellapi.h>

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

}  // namespace

int main(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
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
