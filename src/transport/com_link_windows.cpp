// The byte link over a Win32 COM port: the system link on Windows.
#include <memory>

#include "transport/com_port_windows.h"
#include "transport/link.h"

namespace vid {
namespace {

class ComLink final : public ILink {
 public:
  ComLink() = default;
  ComLink(const ComLink&) = delete;
  ComLink& operator=(const ComLink&) = delete;
  ~ComLink() override { Close(); }

  LinkError Open(const std::string& path, std::uint32_t baud) override {
    Close();
    const LinkError error = win::OpenComPort(path, baud, &handle_);
    if (error != LinkError::kNone) return error;
    path_ = path;
    baud_ = baud;
    hungUp_ = false;
    return LinkError::kNone;
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    path_.clear();
    baud_ = 0;
    hungUp_ = false;
  }

  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const override { return path_; }
  std::uint32_t baud() const override { return baud_; }

  int Read(std::uint8_t* buffer, int count, int timeoutMs) override {
    return win::ReadComPort(handle_, buffer, count, timeoutMs, false, &hungUp_);
  }
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) override {
    return win::ReadComPort(handle_, buffer, capacity, timeoutMs, true, &hungUp_);
  }
  int Write(const std::uint8_t* buffer, int count, int timeoutMs) override {
    return win::WriteComPort(handle_, buffer, count, timeoutMs, &hungUp_);
  }
  bool Drain(int timeoutMs) override { return win::DrainComPort(handle_, baud_, timeoutMs); }
  void DiscardInput() override { win::DiscardComInput(handle_); }
  bool hungUp() const override { return hungUp_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string path_;
  std::uint32_t baud_ = 0;
  bool hungUp_ = false;
};

}  // namespace

std::unique_ptr<ILink> CreateSystemLink() {
  return std::make_unique<ComLink>();
}

}  // namespace vid
