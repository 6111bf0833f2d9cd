// One firmware image per run: read once before any port is opened, summed and hashed once, and
// shared read-only by every port's job, which sends from it in place. Resident memory is then one
// image however many ports run.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "device/operation.h"

namespace vid {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4), fed in pieces of any size.
class Sha256 {
 public:
  Sha256();
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed; the object must not be fed again afterwards.
  Sha256Digest Final();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t totalBytes_ = 0;
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);
// Lower-case hexadecimal, 64 characters.
std::string HexDigest(const Sha256Digest& digest);

class FirmwareImage {
 public:
  // Reads the file (a UTF-8 path) whole, in binary, as the operations read it (ReadFileDataW).
  // Refuses what they refuse: not a regular file, empty, larger than 2^31 - 1 bytes, unreadable;
  // then nullptr and *error says why. Never opens a FIFO or a tty at that path.
  static std::shared_ptr<const FirmwareImage> Load(const std::string& path, std::string* error);
  // An image already in memory (tests, benchmarks); path is what reports show.
  static std::shared_ptr<const FirmwareImage> FromBytes(std::string path,
                                                        std::span<const std::uint8_t> bytes);

  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;
  ~FirmwareImage();

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // The command-mode checksum: the byte sum with the padding to whole words counted as 0xFF bytes.
  std::uint32_t byteSum() const { return byteSum_; }
  // Hashed on a thread of its own from the moment the image is read, so that no port waits for
  // it: only a record does, and by the end of a download the hash is long done.
  const Sha256Digest& sha256() const;
  std::string sha256Hex() const { return HexDigest(sha256()); }

 private:
  using Buffer = std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)>;
  FirmwareImage(std::string path, Buffer data, std::size_t size);

  std::string path_;
  Buffer data_;
  std::size_t size_ = 0;
  std::uint32_t byteSum_ = 0;
  Sha256Digest sha256_{};
  mutable std::mutex hashMutex_;
  mutable std::condition_variable hashed_;
  bool hashDone_ = false;
  std::atomic<bool> abandon_{false};  // the image goes away before its hash was asked for
  std::thread hasher_;
};

// The image an operation sends, in the ReadFileDataW manner (size returned, 0 when unusable): the
// context's shared image when it has one, *data then pointing into it (the operations only read
// it); otherwise the file named by the state's path, read anew. Pair with ReleaseOperationImage.
std::int32_t ReadOperationImage(const OperationContext& context, std::uint8_t** data);
// Frees what ReadOperationImage read from the file; leaves the shared image alone.
void ReleaseOperationImage(const OperationContext& context, std::uint8_t* data);

// The byte sum with the padding to whole words (the command protocol's checksum): the shared
// image's, summed once per run, when image is it; otherwise summed now.
std::uint32_t OperationImageSum(const OperationContext& context, std::span<const std::uint8_t> image);
// Records the image's size and checksum (as OperationImageSum gives it) in the context's report.
void RecordOperationImage(OperationContext& context, std::span<const std::uint8_t> image);

}  // namespace vid
