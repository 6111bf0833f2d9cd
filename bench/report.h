// The result table: printed aligned on stdout and written as Markdown into docs/performance.md,
// between the markers that keep the hand-written text around it.
#pragma once

#include <string>
#include <vector>

namespace vid::bench {

struct Row {
  std::string section;  // paced, unpaced, cpu, ports, ui
  std::string what;
  std::string measured;
  std::string reference;
  std::string ratio;
  std::string efficiency;
  std::string cpu;
  std::string target;
  std::string met;  // "yes", "NO", or "" where no target applies
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

void PrintTable(const std::vector<Row>& rows);

// Replaces the text between "<!-- bench:begin -->" and "<!-- bench:end -->" in path with the
// heading lines and the table; a file without the markers gets them appended. False when the file
// cannot be written.
bool WriteMarkdown(const std::string& path, const std::vector<std::string>& heading,
                   const std::vector<Row>& rows);

}  // namespace vid::bench
