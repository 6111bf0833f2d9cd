// A production line's figures, from the real programs: the resident memory of vid-arer-cli while
// many ports download one large image (one copy shared by every port, so about one image plus a
// small fixed amount per port), and the wall time of many paced ports against one.
#pragma once

#include <string>
#include <vector>

#include "bench/report.h"

namespace vid::bench {

struct LineSettings {
  std::string binDir;  // vid-arer-cli and vid-arer-sim
  bool quick = false;
  int repeats = 2;
  int ports = 64;                       // the many
  std::size_t memoryImage = 64u << 20;  // the large image of the memory rows
};

// Rows of sections "memory" and "ports".
std::vector<Row> LineSection(const LineSettings& settings);

}  // namespace vid::bench
