#include "bench/report.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vid::bench {
namespace {

constexpr const char* kBegin = "<!-- bench:begin -->";
constexpr const char* kEnd = "<!-- bench:end -->";

const std::array<const char*, 9> kHeads = {"section", "case",       "measured", "reference", "ratio",
                                           "efficiency", "tool CPU", "target",   "met"};

std::array<std::string, 9> Cells(const Row& r) {
  return {r.section, r.what, r.measured, r.reference, r.ratio, r.efficiency, r.cpu, r.target, r.met};
}

// Display width of UTF-8 text: the table's only non-ASCII characters are one column wide.
std::size_t Width(const std::string& text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

void PrintTable(const std::vector<Row>& rows) {
  std::array<std::size_t, 9> widths{};
  for (std::size_t i = 0; i < kHeads.size(); ++i) widths[i] = Width(kHeads[i]);
  for (const Row& r : rows) {
    const auto cells = Cells(r);
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Width(cells[i]));
  }
  auto line = [&](const std::array<std::string, 9>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out += cells[i];
      if (i + 1 < cells.size()) out += std::string(widths[i] - Width(cells[i]) + 2, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::printf("%s\n", out.c_str());
  };
  std::array<std::string, 9> heads;
  for (std::size_t i = 0; i < kHeads.size(); ++i) heads[i] = kHeads[i];
  line(heads);
  std::string previous;
  for (const Row& r : rows) {
    if (!previous.empty() && r.section != previous) std::printf("\n");
    previous = r.section;
    line(Cells(r));
  }
  std::fflush(stdout);
}

bool WriteMarkdown(const std::string& path, const std::vector<std::string>& heading,
                   const std::vector<Row>& rows) {
  std::ostringstream table;
  table << kBegin << "\n";
  for (const std::string& l : heading) table << l << "\n";
  table << "\n|";
  for (const char* h : kHeads) table << " " << h << " |";
  table << "\n|";
  for (std::size_t i = 0; i < kHeads.size(); ++i) table << " --- |";
  table << "\n";
  for (const Row& r : rows) {
    table << "|";
    for (const std::string& c : Cells(r)) table << " " << c << " |";
    table << "\n";
  }
  table << kEnd;

  std::string text;
  {
    std::ifstream in(path);
    std::ostringstream old;
    old << in.rdbuf();
    text = old.str();
  }
  const auto begin = text.find(kBegin);
  const auto end = text.find(kEnd);
  if (begin != std::string::npos && end != std::string::npos && end > begin) {
    text.replace(begin, end + std::string(kEnd).size() - begin, table.str());
  } else {
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += table.str() + "\n";
  }
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace vid::bench
