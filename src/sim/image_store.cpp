#include "sim/image_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace vid::sim {

std::uint32_t ByteSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return sum;
}

std::uint32_t PaddedByteSum(std::span<const std::uint8_t> image) {
  const std::uint32_t padding = (4 - image.size() % 4) % 4;
  return ByteSum(image) + 0xFFu * padding;
}

void StoreImage(Host& host, std::vector<std::uint8_t> image, std::uint32_t partition) {
  const DeviceOptions& options = host.options();
  const std::uint32_t checksum = PaddedByteSum(image);
  char line[160];
  if (partition != 0) {
    std::snprintf(line, sizeof line, "stored image: %zu bytes, checksum 0x%08x, partition tag %u",
                  image.size(), checksum, partition);
  } else {
    std::snprintf(line, sizeof line, "stored image: %zu bytes, checksum 0x%08x", image.size(),
                  checksum);
  }
  host.Log(line);

  if (!options.flashFile.empty()) {
    std::ofstream flash(options.flashFile, std::ios::binary | std::ios::trunc);
    flash.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
    flash.close();
    host.Log(flash ? "flash file written: " + options.flashFile
                   : "could not write the flash file " + options.flashFile);
  }

  std::optional<bool> equal;
  if (options.expectedImage) {
    const std::vector<std::uint8_t>& expected = *options.expectedImage;
    equal = image == expected;
    if (*equal) {
      host.Log("stored image equals " + options.expectedName);
    } else {
      const auto [at, _] =
          std::mismatch(image.begin(), image.end(), expected.begin(), expected.end());
      const auto offset = static_cast<std::size_t>(at - image.begin());
      std::string why;
      if (offset < image.size() && offset < expected.size()) {
        std::snprintf(line, sizeof line, "first difference at offset %zu (0x%02X, expected 0x%02X)",
                      offset, image[offset], expected[offset]);
        why = line;
      }
      host.Log("stored image differs from " + options.expectedName + ": " +
               std::to_string(image.size()) + " bytes, expected " +
               std::to_string(expected.size()) + (why.empty() ? "" : ", " + why));
    }
  }

  auto stats = host.EditStats();
  stats->imagesStored++;
  stats->storedImage = std::move(image);
  stats->storedPartition = partition;
  stats->storedChecksum = checksum;
  stats->storedEqualsExpected = equal;
}

}  // namespace vid::sim
