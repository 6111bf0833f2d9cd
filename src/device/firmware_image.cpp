// The shared firmware image: the one file read of a run, its checksums, and SHA-256.
#include "device/firmware_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "device/image_packets.h"
#include "platform/common_utility.h"
#include "platform/text.h"

namespace vid {
namespace {

// Block adds one of these in each of its 64 rounds. A single changed digit would alter every
// digest without any other sign.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. The callers here use 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Built byte by byte, so it needs no alignment and gives the same result on any host: 00 00 01 02
// is 258.
std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
             0x5be0cd19} {}

// Reads exactly 64 bytes and folds them into state_. It touches neither pending_ nor the byte
// count, so Update can hand it either the buffer or the caller's bytes.
void Sha256::Block(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = ReadBe32(block + 4 * i);
  // Each further word comes from four earlier ones; w[16] uses w[0], w[1], w[9] and w[14]. The
  // sums wrap at 32 bits, as the algorithm requires.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    // Each bit of e picks the bit of f where it is 1 and that of g where it is 0.
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
    const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    // The order matters: every variable is copied on before it is overwritten, and t1 and t2 were
    // taken from the old values.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state before it, not put in its place, which chains each
  // block to all earlier ones.
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
  state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

// On return fewer than 64 bytes are pending. With 10 pending, 100 new bytes give 54 to complete
// that block and leave 46 for the next call.
void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // an empty span may have no data pointer to copy from
  totalBytes_ += bytes.size();
  std::size_t at = 0;
  if (pendingSize_ > 0) {
    const std::size_t n = std::min(bytes.size(), pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes.data(), n);
    pendingSize_ += n;
    at = n;
    // Still short of a block: all the input went into the buffer, so there is nothing left to
    // hash.
    if (pendingSize_ < pending_.size()) return;
    Block(pending_.data());
    pendingSize_ = 0;
  }
  // Whole blocks straight from the caller's bytes: an image is hashed without a copy.
  for (; bytes.size() - at >= 64; at += 64) Block(bytes.data() + at);
  std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
  pendingSize_ = bytes.size() - at;
}

Sha256Digest Sha256::Final() {
  // Taken before the padding goes through Update, which would count it as message bytes.
  const std::uint64_t bits = totalBytes_ * 8;
  // 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
  std::uint8_t tail[72] = {0x80};
  // The length needs 8 bytes at the end of a block. With 3 pending there are 52 zeros and a tail
  // of 61, filling one block; with 56 there is no room left, so 63 zeros make a tail of 72, the
  // array's full size, and fill two.
  const std::size_t zeros = (pendingSize_ < 56 ? 56 : 120) - pendingSize_ - 1;
  for (int i = 0; i < 8; ++i) tail[1 + zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // The padded message ends on a block boundary, so this call leaves nothing pending and state_ is
  // complete.
  Update({tail, 1 + zeros + 8});
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Final();
}

std::string HexDigest(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

FirmwareImage::FirmwareImage(std::string path, Buffer data, std::size_t size)
    : path_(std::move(path)), data_(std::move(data)), size_(size) {
  // Summed here, before the constructor returns, so byteSum() needs no lock or wait, unlike
  // sha256().
  byteSum_ = ByteSum(bytes(), ImagePaddingCount(size_));
  const auto hash = [this] {
    constexpr std::size_t kPiece = 1 << 20;  // how often it looks whether it is still wanted
    Sha256 sha;
    // The flag is looked at before each piece, so a destructor waits for one piece at most, not
    // for the rest of a large image.
    for (std::size_t at = 0; at < size_ && !abandon_; at += kPiece) {
      sha.Update(bytes().subspan(at, std::min(kPiece, size_ - at)));
    }
    // After an early end this covers only part of the image. Nobody may read it then, because only
    // the destructor sets abandon_.
    const Sha256Digest digest = sha.Final();
    std::lock_guard lock(hashMutex_);
    sha256_ = digest;
    // Set under the lock together with the digest, so a waiter cannot see the flag without the
    // value or miss the wake-up between its test and its sleep.
    hashDone_ = true;
    hashed_.notify_all();
  };
  try {
    // Comes last in the constructor: the thread reads the bytes, size, mutex and flag, and all of
    // them must be ready by now.
    hasher_ = std::thread(hash);
  } catch (const std::system_error&) {
    hash();  // no thread to be had: hash it here rather than not at all
  }
}

FirmwareImage::~FirmwareImage() {
  abandon_ = true;
  // The thread uses this object's members, so it must end before they are destroyed. It is not
  // joinable if the hash ran in the constructor.
  if (hasher_.joinable()) hasher_.join();
}

// Blocks until the hash is done. The digest never changes afterwards, so the reference stays valid
// without the lock for as long as the image lives.
const Sha256Digest& FirmwareImage::sha256() const {
  std::unique_lock lock(hashMutex_);
  hashed_.wait(lock, [this] { return hashDone_; });
  return sha256_;
}

std::shared_ptr<const FirmwareImage> FirmwareImage::Load(const std::string& path,
                                                         std::string* error) {
  namespace fs = std::filesystem;
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  // The reasons first, from the file's status: a FIFO or a device is refused before it is opened.
  const fs::path name(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  const fs::file_status status = fs::status(name, ec);
  // Tested ahead of ec, which may be set for a missing file too; this way the wording is the same
  // on every system.
  if (status.type() == fs::file_type::not_found) {
    why = path + ": No such file or directory";
    return nullptr;
  }
  if (ec) {
    why = path + ": " + ec.message();
    return nullptr;
  }
  if (!fs::is_regular_file(status)) {
    why = path + ": not a regular file";
    return nullptr;
  }
  const std::uintmax_t expected = fs::file_size(name, ec);
  if (ec || expected == 0) {
    why = path + (ec ? ": " + ec.message() : std::string(": the file is empty"));
    return nullptr;
  }
  if (expected > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
    why = path + ": larger than 2 GiB";
    return nullptr;
  }
  // The read itself is the operations' own, for each system (wide paths on Windows).
  std::uint8_t* data = nullptr;
  const int size = ReadFileDataW(Widen(path).c_str(), &data);
  // Takes ownership before the size is judged, so each return below releases the data.
  Buffer buffer(data, ReleaseFileData);
  if (size <= 0) {
    why = path + ": the file cannot be read";
    return nullptr;
  }
  if (static_cast<std::uintmax_t>(size) != expected) {
    // A file whose size changed while it was read is being written: sending it would be worse.
    why = path + ": the file changed while it was read";
    return nullptr;
  }
  // The constructor is private, out of reach of std::make_shared, hence the plain new.
  return std::shared_ptr<const FirmwareImage>(
      new FirmwareImage(path, std::move(buffer), static_cast<std::size_t>(size)));
}

// Copies the bytes, so the caller's may go away at once. Unlike Load it accepts an empty span;
// ReadOperationImage later reports such an image as unusable.
std::shared_ptr<const FirmwareImage> FirmwareImage::FromBytes(std::string path,
                                                              std::span<const std::uint8_t> bytes) {
  Buffer data(new std::uint8_t[bytes.size()], [](std::uint8_t* p) { delete[] p; });
  if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  return std::shared_ptr<const FirmwareImage>(
      new FirmwareImage(std::move(path), std::move(data), bytes.size()));
}

// On a return of 0 for a shared image *data stays null, so passing it to ReleaseOperationImage
// does no harm.
std::int32_t ReadOperationImage(const OperationContext& context, std::uint8_t** data) {
  if (data == nullptr) return 0;
  *data = nullptr;
  if (context.image != nullptr) {
    if (context.image->size() == 0 ||
        context.image->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return 0;
    }
    // The operations read the image and never write it; their pointer type is the file read's.
    *data = const_cast<std::uint8_t*>(context.image->bytes().data());
    return static_cast<std::int32_t>(context.image->size());
  }
  return ReadFileDataW(context.state->filePath.Get().c_str(), data);
}

void ReleaseOperationImage(const OperationContext& context, std::uint8_t* data) {
  if (data == nullptr) return;
  // The pointer itself tells where the data came from, so the context must still hold the same
  // image as when it was read.
  if (context.image != nullptr && data == context.image->bytes().data()) return;
  ReleaseFileData(data);
}

std::uint32_t OperationImageSum(const OperationContext& context,
                                std::span<const std::uint8_t> image) {
  // Both start and length must match: a part of the shared image has a sum of its own and is added
  // up anew.
  if (context.image != nullptr && image.data() == context.image->bytes().data() &&
      image.size() == context.image->size()) {
    return context.image->byteSum();
  }
  return ByteSum(image, ImagePaddingCount(image.size()));
}

void RecordOperationImage(OperationContext& context, std::span<const std::uint8_t> image) {
  context.report.imageSize = static_cast<std::uint32_t>(image.size());
  context.report.checksum = OperationImageSum(context, image);
}

}  // namespace vid
