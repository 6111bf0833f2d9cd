// The window program: everything happens in RunApplication, which tests drive piece by piece.
// Built with VID_ARER_WINDOW_PROTOCOL="<row name>" it is the window variant of that protocol (the
// Windows tests' loader windows); the shipped program is variant 1, and nothing at run time
// changes the variant.
#include "ui/application.h"

#ifdef VID_ARER_WINDOW_PROTOCOL
#include "device/protocols.h"

namespace {
// A name without its row in kProtocols is not a constant: it fails to compile.
constexpr int kVariant = [] {
  for (const vid::ProtocolInfo& row : vid::kProtocols) {
    if (row.name == VID_ARER_WINDOW_PROTOCOL) return static_cast<int>(row.type);
  }
  throw "VID_ARER_WINDOW_PROTOCOL names no protocol";
}();
}  // namespace
#else
constexpr int kVariant = 1;
#endif

int main(int argc, char** argv) {
  return vid::RunApplication(argc, argv, kVariant);
}
