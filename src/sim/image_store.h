// What every loader does with an image it received whole and checked: keep it in the stats, write
// it to the flash file, compare it with the expected image, and say so in the log.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/personality.h"

namespace vid::sim {

// The byte sum of the image padded with 0xFF to a whole number of 4-byte words, modulo 2^32.
std::uint32_t PaddedByteSum(std::span<const std::uint8_t> image);

// The byte sum, modulo 2^32.
std::uint32_t ByteSum(std::span<const std::uint8_t> bytes);

// Stores the image (partition: its tag from 98, 0 from the other loaders). The stats change last,
// so whoever sees imagesStored grow finds the flash file and the log lines already written.
void StoreImage(Host& host, std::vector<std::uint8_t> image, std::uint32_t partition);

}  // namespace vid::sim
