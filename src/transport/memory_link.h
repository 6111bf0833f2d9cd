// Two linked ends of a line in memory, on a clock that only moves when an end waits: a read that
// times out after 2000 ms returns at once with the clock 2000 ms on. Tests and fuzzers put the
// device library on one end and play the device on the other, in one thread and deterministically.
//
// The far end is played by a LinkPeer attached to it: written bytes reach it at once (OnBytes),
// and while the near end waits the clock jumps to the peer's next wake-up (an answer it holds
// back, a late reply) or to the end of the wait, whichever comes first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "transport/link.h"

namespace vid {

class MemoryLink;

// Plays one end. Every call comes from inside a call on the other end, on that caller's thread.
class LinkPeer {
 public:
  virtual ~LinkPeer() = default;
  // Bytes have arrived at self (read them with self.ReadSome(..., 0)).
  virtual void OnBytes(MemoryLink& self) = 0;
  // The far end opened at baud (also when it reopens at another rate), or closed.
  virtual void OnOpen(MemoryLink& /*self*/, std::uint32_t /*baud*/) {}
  virtual void OnClose(MemoryLink& /*self*/) {}
  // The far end's DTR or RTS changed (Open and Close set them as their options say).
  virtual void OnModemLines(MemoryLink& /*self*/, bool /*dtr*/, bool /*rts*/) {}
  // When the peer next wants to act on its own; OnWake must then move it on (or end it).
  virtual std::optional<ILink::Clock::time_point> NextWake() const { return std::nullopt; }
  virtual void OnWake(MemoryLink& /*self*/) {}
};

class MemoryLink final : public ILink {
 public:
  // Both ends of a new line; the first one's Open takes name as its path (say "mem/COM1").
  struct Pair {
    std::unique_ptr<MemoryLink> near;
    std::unique_ptr<MemoryLink> far;
  };
  static Pair CreatePair(const std::string& name);

  ~MemoryLink() override;

  // Succeeds for the pair's name while the line is there (see Unplug) and no failure is set.
  // Pending input is discarded and the far peer told. The modem lines follow options as the link
  // contract says, both low before the first open.
  using ILink::Open;
  LinkError Open(const std::string& path, std::uint32_t baud, const LinkOptions& options) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  const std::string& path() const override { return path_; }
  std::uint32_t baud() const override { return baud_; }

  int Read(std::uint8_t* buffer, int count, int timeoutMs) override;
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) override;
  // Everything is taken at once (the other end's queue has no limit) unless the other end hung up.
  // Draining at wire speed (DrainAtWireSpeed), a write returns only once the line has carried its
  // bytes at the open baud rate, or with the count carried when timeoutMs passed first; the far end
  // gets them as the write returns.
  int Write(const std::uint8_t* buffer, int count, int timeoutMs) override;
  bool Drain(int timeoutMs) override;
  void DiscardInput() override;
  bool hungUp() const override { return hungUp_; }
  Clock::time_point Now() const override;
  void SleepUntil(Clock::time_point t) override;

  // The end that plays this one's other side; not owned, nullptr for none.
  void SetPeer(LinkPeer* peer);
  // Opens without a path check (the device's side of the line, always there).
  void OpenAsDevice();
  // Ends the line from this side: the other end reads what is left, then sees a hang-up; its
  // writes fail. Open on the other end fails with kNoSuchPort until Replug().
  void Unplug();
  void Replug();
  // The next Open on this end fails with error (kNone: opens again normally).
  void FailOpens(LinkError error) { openFailure_ = error; }
  // Moves the shared clock on, as a peer's own work would.
  void Advance(Clock::duration by);
  // Bytes written to this end and not yet read.
  std::size_t pending() const { return inbox_.size(); }
  // Writes of this end take the time the bytes need on the wire (10 bits a byte), as a Windows
  // driver's or a full kernel buffer's do.
  void DrainAtWireSpeed(bool on) { wireSpeed_ = on; }
  // This end reads nothing until t, as a device that stops reading its line: a write towards it
  // carries nothing before t, and falls short when its time-out comes first.
  void TakeNothingUntil(Clock::time_point t) { takeFrom_ = t; }
  // The modem lines this end drives.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

 private:
  struct Line;
  MemoryLink(std::shared_ptr<Line> line, int side);
  MemoryLink* other() const;  // nullptr once the other end is destroyed
  // Waits on the clock until ready() or the deadline; the peer's wake-ups run meanwhile.
  template <typename Ready>
  void WaitUntil(Clock::time_point deadline, Ready ready);
  int TakeInput(std::uint8_t* buffer, int capacity);
  void SetModemLines(bool dtr, bool rts);

  std::shared_ptr<Line> line_;
  int side_;
  LinkPeer* peer_ = nullptr;
  std::deque<std::uint8_t> inbox_;
  std::string path_;
  std::uint32_t baud_ = 0;
  bool open_ = false;
  bool hungUp_ = false;
  bool wireSpeed_ = false;
  Clock::time_point takeFrom_{};
  bool dtr_ = false;
  bool rts_ = false;
  LinkOptions options_;
  LinkError openFailure_ = LinkError::kNone;
};

}  // namespace vid
