// The live view's one page: its markup, style and script.
#pragma once

#include <string>

namespace vid::cli {

// The page with the station's picture (its JSON) in it as the first state to draw.
std::string StationPage(const std::string& json);

}  // namespace vid::cli
