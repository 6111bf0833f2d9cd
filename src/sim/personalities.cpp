// The personalities by kind. A new loader is a Personality of its own and one case here; the core
// (virtual_device.cpp) does not change.
#include "sim/command_device.h"
#include "sim/personality.h"

namespace vid::sim {
namespace {

// Stands for a loader not built yet: it takes the line and answers nothing, so a test sees the
// hand-over (stats().personality) and that the command channel has gone quiet.
class SilentLoader : public Personality {
 public:
  explicit SilentLoader(PersonalityKind kind) : kind_(kind) {}
  const char* name() const override { return PersonalityName(kind_); }
  void OnBytes(std::span<const std::uint8_t> /*bytes*/, TimePoint /*now*/,
               Host& /*host*/) override {}

 private:
  PersonalityKind kind_;
};

}  // namespace

std::unique_ptr<Personality> MakePersonality(PersonalityKind kind,
                                             const DeviceOptions& /*options*/) {
  switch (kind) {
    case PersonalityKind::kCommandChannel:
      return std::make_unique<CommandDevice>();
    case PersonalityKind::kPullLoader:
      return std::make_unique<SilentLoader>(kind);
  }
  return std::make_unique<CommandDevice>();
}

}  // namespace vid::sim
