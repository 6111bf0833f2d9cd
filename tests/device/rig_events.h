// What the operation tests of this folder share, whatever the line: the events an operation shows,
// the test images, and the recorder that lets a case act on the progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/recording_events.h"

namespace vid::test {

using Bytes = std::vector<std::uint8_t>;

using Events = std::vector<std::string>;

inline Events Join(std::initializer_list<Events> parts) {
  Events out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The progress text and bar after a packet or request.
inline Events Progress(const std::string& percent, int value) {
  return {"text DownloadProgressText Download Progress: " + percent + "%\r\n",
          "progress " + std::to_string(value)};
}

// What the two loader downloads show once the transfer begins, before the first packet.
inline Events LoaderStarted(std::size_t size) {
  const std::string n = std::to_string(size);
  return {"log Downloading\xE2\x80\xA6 \r\n",
          "text FileSize Size of bin file: " + n + " byte\r\n",
          "text DownloadProgressText Download Progress: 0.00%\r\n",
          "range " + n,
          "progress 0",
          "visible DownloadingInfoLable 1",
          "enabled DetectDevice 0",
          "enabled StartDownloadButton 0"};
}
inline const Events kLoaderWrapUp = {"scroll", "visible DownloadingInfoLable 0",
                                     "enabled DetectDevice 1", "enabled StartDownloadButton 1"};

inline const std::string kDownloadingLine = "log Downloading\xE2\x80\xA6 \r\n";
inline const std::string kSuccessLine = "log Download successful! \r\n";

// 0, 1, 2, ... modulo 251, so that a byte out of place shows in the stored image.
inline Bytes CountingBytes(std::size_t size, std::uint8_t first = 0) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((first + i) % 251);
  return out;
}

// Records like RecordingEvents and lets a case act when the progress moves (the stop request).
class RigEvents : public RecordingEvents {
 public:
  std::function<void(int)> onProgress;
  void SetProgressValue(int value) override {
    RecordingEvents::SetProgressValue(value);
    if (onProgress) onProgress(value);
  }
};

}  // namespace vid::test
