#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/stream_socket.hpp"

// HashiCorp's yamux stream multiplexer, the framing under every plugin connection: streams with
// a 256 KiB flow-control window each way, opened with SYN, accepted with ACK, half-closed with
// FIN, reset with RST; pings answered. A dedicated thread reads the socket all the time, so the
// peer is never left unable to write (Go drops a session whose writes stall for 10 s).
namespace qivo::plugin::yamux {

inline constexpr uint8_t kVersion = 0;
enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum Flags : uint16_t { kSyn = 0x1, kAck = 0x2, kFin = 0x4, kRst = 0x8 };
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr uint32_t kInitialWindow = 256 * 1024;
// Streams a peer may open before the application accepts them; Go's backlog as well.
inline constexpr std::size_t kAcceptBacklog = 256;
// The error of a read whose deadline passed first.
inline constexpr std::string_view kDeadlineReached = "i/o deadline reached";

struct Header {
  uint8_t version = kVersion;
  FrameType type = FrameType::kData;
  uint16_t flags = 0;
  uint32_t streamId = 0;
  uint32_t length = 0;
};

void EncodeHeader(const Header& header, char out[kHeaderSize]);
// The header's fields; fails on an unknown version or frame type (Go drops such a session).
[[nodiscard]] base::Result<Header> DecodeHeader(const char in[kHeaderSize]);

enum class Role { kClient, kServer };

class Session;
struct SessionCore;

class Stream {
 public:
  [[nodiscard]] uint32_t Id() const { return id_; }
  // Some bytes, 0 once the peer half-closed and everything it sent was read. Blocks until then.
  [[nodiscard]] base::Result<std::size_t> Read(
      char* buffer, std::size_t size,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Exactly `size` bytes; the end of stream before that is an error ("unexpected EOF"), and so
  // is the deadline passing first ("i/o deadline reached").
  [[nodiscard]] base::Status ReadFull(
      char* buffer, std::size_t size,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // All of `data`, in frames no larger than the peer's window; blocks while the window is shut.
  [[nodiscard]] base::Status Write(std::string_view data);
  // Half-close: we write no more (FIN, sent once whatever the number of calls).
  void Close();

  Stream(std::shared_ptr<SessionCore> core, uint32_t id);

 private:
  friend struct SessionCore;
  friend class Session;
  std::shared_ptr<SessionCore> core_;
  const uint32_t id_;

  // Guarded by core_->mutex.
  std::deque<std::string> received_;
  std::size_t receivedOffset_ = 0;  // consumed bytes of received_.front()
  std::size_t buffered_ = 0;
  uint32_t receiveWindow_ = kInitialWindow;
  uint32_t sendWindow_ = kInitialWindow;
  bool localClosed_ = false;   // FIN sent
  bool remoteClosed_ = false;  // FIN received
  bool reset_ = false;
  bool discard_ = false;  // data is dropped as it arrives, credit given straight back
  uint32_t discarded_ = 0;
  std::condition_variable readable_;
  std::condition_variable writable_;

  std::mutex writeMutex_;  // one writer at a time, so a Write's frames stay in order
};

class Session {
 public:
  // Takes over a connected socket and starts the reader.
  Session(platform::StreamSocket socket, Role role);
  // Closes the session and waits for its threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] base::Result<std::shared_ptr<Stream>> Open();
  // The next stream the peer opened (ACKed now); fails once the session is closed.
  [[nodiscard]] base::Result<std::shared_ptr<Stream>> Accept();
  // A stream whose incoming bytes nobody reads (a plugin's stdout/stderr relay): they are
  // dropped on arrival and the window is given back, so the peer never blocks on it.
  void Discard(const std::shared_ptr<Stream>& stream);
  // Refuse streams the peer opens (RST) instead of queueing them for Accept.
  void RefuseIncoming();

  // Ends the session: the socket is shut, every stream fails, Accept returns an error.
  void Close();
  [[nodiscard]] bool Closed() const;
  // Why the session ended ("session shutdown" after Close, or the fault that ended it).
  [[nodiscard]] std::string CloseReason() const;

 private:
  std::shared_ptr<SessionCore> core_;
  std::thread reader_;
  std::thread writer_;
};

}  // namespace qivo::plugin::yamux
