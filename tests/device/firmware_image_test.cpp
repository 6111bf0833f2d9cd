// The shared firmware image: SHA-256 against published and independently computed digests, the file
// read and what it refuses, and every download sending from the shared image instead of the file.
#include "device/firmware_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/image_packets.h"
#include "device_rig.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::DeviceRig;

Bytes Repeated(char c, std::size_t n) {
  return Bytes(n, static_cast<std::uint8_t>(c));
}
Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

struct DigestCase {
  const char* name;
  Bytes message;
  const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
  *os << c.name;
}

// The first four are the standard's own examples; the lengths around 56 and 64 bytes are where the
// padding needs one block or two.
const DigestCase kDigests[] = {
    {"Empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", Repeated('a', 1000000),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"896Bits",
     Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
          "lmnopqrsmnopqrstnopqrstu"),
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"A55", Repeated('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"A56", Repeated('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"A63", Repeated('a', 63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"A64", Repeated('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"A119", Repeated('a', 119),
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"A120", Repeated('a', 120),
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

class Sha256Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Digests, WholeAndInPiecesOfEverySize) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(HexDigest(Sha256Of(c.message)), c.digest);
  // Pieces that straddle the 64-byte block in every way the buffering can get wrong.
  for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
    Sha256 hash;
    for (std::size_t at = 0; at < c.message.size(); at += piece) {
      const std::size_t n = std::min(piece, c.message.size() - at);
      hash.Update(std::span<const std::uint8_t>(c.message).subspan(at, n));
    }
    EXPECT_EQ(HexDigest(hash.Final()), c.digest) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Digests, ::testing::ValuesIn(kDigests),
                         [](const auto& info) { return std::string(info.param.name); });

class ImageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vid-image-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string folder_;
};

TEST_F(ImageFolder, LoadsTheFileInBinaryWithItsChecksums) {
  // CR LF, NUL and 0x1A bytes come through as they are; 1001 bytes need 3 bytes of padding.
  Bytes bytes = CountingBytes(1001);
  bytes[10] = '\r', bytes[11] = '\n', bytes[12] = 0, bytes[13] = 0x1A;
  const std::string path = Write("image.bin", bytes);
  std::string error;
  const auto image = FirmwareImage::Load(path, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(image->path(), path);
  EXPECT_EQ(Bytes(image->bytes().begin(), image->bytes().end()), bytes);
  std::uint32_t sum = 3 * 0xFF;
  for (const std::uint8_t b : bytes) sum += b;
  EXPECT_EQ(image->byteSum(), sum);
  EXPECT_EQ(image->sha256(), Sha256Of(bytes));
  EXPECT_EQ(image->sha256Hex(), HexDigest(Sha256Of(bytes)));
}

TEST_F(ImageFolder, RefusesWhatCannotBeSentAndSaysWhy) {
  const std::string empty = Write("empty.bin", {});
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder_ + "/absent.bin", "No such file or directory"},
      {folder_, "not a regular file"},
      {fifo, "not a regular file"},  // would block a plain open
      {empty, "the file is empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(FirmwareImage::Load(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

struct SharedCase {
  const char* name;
  OperationType type;
  sim::PersonalityKind personality;
};

void PrintTo(const SharedCase& c, std::ostream* os) {
  *os << c.name;
}

class SharedImageDownload : public ::testing::TestWithParam<SharedCase> {};

// The firmware path names no file: only the shared image can have reached the device, and the
// image must come through every operation's wrap-up untouched and still owned by the caller.
TEST_P(SharedImageDownload, SendsTheSharedImageAndLeavesItWhole) {
  const SharedCase& c = GetParam();
  sim::DeviceOptions options;
  options.personality = c.personality;
  options.runningMode = 1;
  options.pushPacketSize = 256;
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetMissingImage();
  rig.state().bootLoader = 1;
  rig.state().partitionTag = 1;
  const Bytes bytes = CountingBytes(3001, 7);
  const auto image = FirmwareImage::FromBytes("shared.bin", bytes);
  rig.context().image = image;

  EXPECT_EQ(rig.Run(c.type), OperationOutcome::kSucceeded);

  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.imagesStored, 1u);
  EXPECT_EQ(stats.storedImage, bytes);
  EXPECT_EQ(Bytes(image->bytes().begin(), image->bytes().end()), bytes);
  EXPECT_EQ(rig.context().report.checksum, image->byteSum());
  EXPECT_EQ(rig.context().report.imageSize, bytes.size());
  EXPECT_EQ(image.use_count(), 2);  // the rig's context and this test
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, SharedImageDownload,
    ::testing::Values(SharedCase{"Command", OperationType::kCommandModeDownload,
                                 sim::PersonalityKind::kCommandChannel},
                      SharedCase{"Pull", OperationType::kDeviceRequestedDownload,
                                 sim::PersonalityKind::kCommandChannel},
                      SharedCase{"Push", OperationType::kPushedPacketDownload,
                                 sim::PersonalityKind::kPushLoader}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OperationImage, ReadsTheFileWhenNoImageIsShared) {
  DeviceRig rig({});
  ASSERT_TRUE(rig.Ready());
  const Bytes bytes = CountingBytes(100);
  rig.SetImage(bytes);
  std::uint8_t* data = nullptr;
  const std::int32_t size = ReadOperationImage(rig.context(), &data);
  ASSERT_EQ(size, 100);
  EXPECT_EQ(Bytes(data, data + size), bytes);
  ReleaseOperationImage(rig.context(), data);  // the sanitizer preset sees a leak or a bad free

  rig.SetMissingImage();
  EXPECT_EQ(ReadOperationImage(rig.context(), &data), 0);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace vid
