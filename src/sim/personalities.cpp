// The personalities by kind. A new loader is a Personality of its own and one case here; the core
// (virtual_device_posix.cpp) does not change.
#include "sim/command_device.h"
#include "sim/personality.h"
#include "sim/pull_loader.h"
#include "sim/push_loader.h"

namespace vid::sim {

std::unique_ptr<Personality> MakePersonality(PersonalityKind kind,
                                             const DeviceOptions& /*options*/) {
  switch (kind) {
    case PersonalityKind::kCommandChannel:
      return std::make_unique<CommandDevice>();
    case PersonalityKind::kPullLoader:
      return std::make_unique<PullLoader>();
    case PersonalityKind::kPushLoader:
      return std::make_unique<PushLoader>();
  }
  return std::make_unique<CommandDevice>();
}

}  // namespace vid::sim
