#include "plugin/yamux.hpp"

#include <algorithm>
#include <cstring>

namespace qivo::plugin::yamux {

using base::Error;

namespace {

// yamux's own error texts.
constexpr std::string_view kSessionShutdown = "session shutdown";
constexpr std::string_view kStreamClosed = "stream closed";
constexpr std::string_view kConnectionReset = "connection reset";

// Frames the reader wants sent but must not wait for; a peer that keeps asking for answers
// while never reading them is dropped.
constexpr std::size_t kMaxQueuedControl = 4096;

uint32_t ReadBig32(const char* p) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[3]));
}

void WriteBig32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

}  // namespace

void EncodeHeader(const Header& header, char out[kHeaderSize]) {
  out[0] = static_cast<char>(header.version);
  out[1] = static_cast<char>(header.type);
  out[2] = static_cast<char>(header.flags >> 8);
  out[3] = static_cast<char>(header.flags);
  WriteBig32(out + 4, header.streamId);
  WriteBig32(out + 8, header.length);
}

base::Result<Header> DecodeHeader(const char in[kHeaderSize]) {
  Header header;
  header.version = static_cast<uint8_t>(in[0]);
  if (header.version != kVersion) return Error("yamux: invalid protocol version");
  const auto type = static_cast<uint8_t>(in[1]);
  if (type > static_cast<uint8_t>(FrameType::kGoAway)) return Error("yamux: invalid message type");
  header.type = static_cast<FrameType>(type);
  header.flags = static_cast<uint16_t>((static_cast<unsigned char>(in[2]) << 8) |
                                       static_cast<unsigned char>(in[3]));
  header.streamId = ReadBig32(in + 4);
  header.length = ReadBig32(in + 8);
  return header;
}

// State shared by the session handle, its two threads and its streams.
struct SessionCore {
  platform::StreamSocket socket;
  const Role role;

  mutable std::mutex mutex;
  // Everything below up to writeMutex is guarded by mutex.
  std::map<uint32_t, std::shared_ptr<Stream>> streams;
  uint32_t nextId;
  std::deque<std::shared_ptr<Stream>> acceptQueue;
  std::condition_variable acceptable;
  bool refuseIncoming = false;
  bool remoteGoAway = false;
  bool closed = false;
  std::string closeReason;
  std::deque<std::string> control;  // encoded headers waiting for the writer thread
  std::condition_variable controlReady;

  std::mutex writeMutex;  // one socket writer at a time; taken before mutex, never after

  // Input buffer of the reader thread (only it touches these).
  std::string input = std::string(64 * 1024, '\0');
  std::size_t inputStart = 0;
  std::size_t inputEnd = 0;

  SessionCore(platform::StreamSocket s, Role r)
      : socket(std::move(s)), role(r), nextId(r == Role::kClient ? 1 : 2) {}

  void Fail(std::string_view reason) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      closeReason = std::string(reason);
      for (auto& [id, stream] : streams) {
        stream->readable_.notify_all();
        stream->writable_.notify_all();
      }
      // Streams keep the core alive; the core lets go of them here, breaking the cycle.
      streams.clear();
      acceptQueue.clear();
      control.clear();
    }
    acceptable.notify_all();
    controlReady.notify_all();
    socket.Shutdown();
  }

  // Writes one frame now, after any control frames the reader queued.
  base::Status WriteFrame(const Header& header, std::string_view payload = {}) {
    char encoded[kHeaderSize];
    EncodeHeader(header, encoded);
    std::lock_guard writing(writeMutex);
    if (auto flushed = flushControlLocked(); !flushed) return flushed;
    if (auto written = socket.Write(std::string_view(encoded, kHeaderSize), payload); !written) {
      Fail(written.error().message());
      return written;
    }
    return {};
  }

  // For the reader thread, which must never block on the socket: the writer thread sends it.
  void QueueControl(const Header& header) {
    char encoded[kHeaderSize];
    EncodeHeader(header, encoded);
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (control.size() < kMaxQueuedControl) {
        control.emplace_back(encoded, kHeaderSize);
        controlReady.notify_one();
        return;
      }
    }
    Fail("yamux: peer does not read its control frames");
  }

  base::Status flushControlLocked() {
    std::string frames;
    {
      std::lock_guard lock(mutex);
      if (closed) return Error(std::string(kSessionShutdown));
      for (auto& frame : control) frames += frame;
      control.clear();
    }
    if (frames.empty()) return {};
    if (auto written = socket.Write(frames); !written) {
      Fail(written.error().message());
      return written;
    }
    return {};
  }

  void WriterLoop() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        controlReady.wait(lock, [this] { return closed || !control.empty(); });
        if (closed) return;
      }
      std::lock_guard writing(writeMutex);
      if (!flushControlLocked()) return;
    }
  }

  // Fills `size` bytes from the socket through the input buffer; false at the end or a fault.
  bool ReadExactly(char* out, std::size_t size) {
    while (size > 0) {
      if (inputStart == inputEnd) {
        auto n = socket.Read(input.data(), input.size());
        if (!n || *n == 0) {
          Fail(n ? std::string("EOF") : n.error().message());
          return false;
        }
        inputStart = 0;
        inputEnd = *n;
      }
      const std::size_t take = std::min(size, inputEnd - inputStart);
      if (out != nullptr) {
        std::memcpy(out, input.data() + inputStart, take);
        out += take;
      }
      inputStart += take;
      size -= take;
    }
    return true;
  }

  void ReaderLoop() {
    char raw[kHeaderSize];
    for (;;) {
      if (!ReadExactly(raw, kHeaderSize)) return;
      auto header = DecodeHeader(raw);
      if (!header) {
        Fail(header.error().message());
        return;
      }
      bool ok = true;
      switch (header->type) {
        case FrameType::kData:
        case FrameType::kWindowUpdate:
          ok = handleStreamFrame(*header);
          break;
        case FrameType::kPing:
          if ((header->flags & kSyn) != 0) {
            QueueControl({kVersion, FrameType::kPing, kAck, 0, header->length});
          }
          break;
        case FrameType::kGoAway: {
          std::lock_guard lock(mutex);
          remoteGoAway = true;
          break;
        }
      }
      if (!ok) return;
    }
  }

  // Ends the session for a peer that broke the protocol; call without mutex held.
  bool protocolError(std::string_view what) {
    Fail(std::string("yamux: ") + std::string(what));
    return false;
  }

  bool handleStreamFrame(const Header& header) {
    const bool isData = header.type == FrameType::kData;
    // A conforming peer never sends more than a window in one frame; a larger one is garbage.
    if (isData && header.length > kInitialWindow) return protocolError("receive window exceeded");

    std::shared_ptr<Stream> stream;
    {
      std::unique_lock lock(mutex);
      // Frames still in the input buffer after the session ended must not bring streams back:
      // each would hold the core that holds it, and neither would ever be freed.
      if (closed) return false;
      if ((header.flags & kSyn) != 0) {
        if (streams.contains(header.streamId)) {
          lock.unlock();
          return protocolError("duplicate stream declared");
        }
        if (refuseIncoming || acceptQueue.size() >= kAcceptBacklog || remoteGoAway) {
          lock.unlock();
          QueueControl({kVersion, FrameType::kWindowUpdate, kRst, header.streamId, 0});
        } else {
          auto incoming = std::make_shared<Stream>(streamCore(), header.streamId);
          streams.emplace(header.streamId, incoming);
          acceptQueue.push_back(incoming);
          acceptable.notify_one();
        }
      }
      if (lock.owns_lock()) {
        auto found = streams.find(header.streamId);
        if (found != streams.end()) stream = found->second;
      }
    }
    if (!stream) {
      // A frame for a stream we reset or never had: skip its payload.
      return !isData || ReadExactly(nullptr, header.length);
    }

    if (!isData) {
      std::unique_lock lock(mutex);
      if (static_cast<uint64_t>(stream->sendWindow_) + header.length > UINT32_MAX) {
        lock.unlock();
        return protocolError("send window overflow");
      }
      stream->sendWindow_ += header.length;
      processFlagsLocked(*stream, header.flags);
      stream->writable_.notify_all();
      return true;
    }

    // Only this thread lowers the window, so the check holds until the payload is in; the
    // window and the buffered count then change together, or a reader computing the credit to
    // give back in between would count these bytes twice.
    bool discard = false;
    {
      std::unique_lock lock(mutex);
      if (header.length > stream->receiveWindow_) {
        lock.unlock();
        return protocolError("receive window exceeded");
      }
      discard = stream->discard_ || stream->reset_;
    }
    std::string payload;
    if (discard) {
      if (!ReadExactly(nullptr, header.length)) return false;
    } else if (header.length > 0) {
      payload.resize(header.length);
      if (!ReadExactly(payload.data(), payload.size())) return false;
    }
    std::lock_guard lock(mutex);
    stream->receiveWindow_ -= header.length;
    if (discard) {
      stream->discarded_ += header.length;
      if (stream->discarded_ >= kInitialWindow / 2) {
        stream->receiveWindow_ += stream->discarded_;
        if (!closed && control.size() < kMaxQueuedControl) {
          char encoded[kHeaderSize];
          EncodeHeader({kVersion, FrameType::kWindowUpdate, 0, stream->id_, stream->discarded_},
                       encoded);
          control.emplace_back(encoded, kHeaderSize);
          controlReady.notify_one();
        }
        stream->discarded_ = 0;
      }
    } else if (!payload.empty()) {
      stream->buffered_ += payload.size();
      stream->received_.push_back(std::move(payload));
    }
    processFlagsLocked(*stream, header.flags);
    stream->readable_.notify_all();
    return true;
  }

  // FIN and RST from the peer; call with mutex held.
  void processFlagsLocked(Stream& stream, uint16_t flags) {
    if ((flags & kRst) != 0) {
      stream.reset_ = true;
      streams.erase(stream.id_);
    } else if ((flags & kFin) != 0) {
      stream.remoteClosed_ = true;
      if (stream.localClosed_) streams.erase(stream.id_);
    }
    if ((flags & (kRst | kFin)) != 0) {
      stream.readable_.notify_all();
      stream.writable_.notify_all();
    }
  }

  // Set by the Session right after construction: streams hold the core by shared_ptr.
  std::weak_ptr<SessionCore> self;
  std::shared_ptr<SessionCore> streamCore() { return self.lock(); }
};

// --- Stream -----------------------------------------------------------------------------------

Stream::Stream(std::shared_ptr<SessionCore> core, uint32_t id) : core_(std::move(core)), id_(id) {}

base::Result<std::size_t> Stream::Read(
    char* buffer, std::size_t size, std::optional<std::chrono::steady_clock::time_point> deadline) {
  uint32_t credit = 0;
  std::size_t taken = 0;
  {
    std::unique_lock lock(core_->mutex);
    auto ready = [this] { return buffered_ > 0 || remoteClosed_ || reset_ || core_->closed; };
    if (deadline) {
      if (!readable_.wait_until(lock, *deadline, ready))
        return Error(base::ErrorKind::kDeadline, std::string(kDeadlineReached));
    } else {
      readable_.wait(lock, ready);
    }
    if (buffered_ == 0) {
      if (reset_) return Error(std::string(kConnectionReset));
      return std::size_t{0};  // the peer's FIN, or the session's end (as yamux reports it)
    }
    while (taken < size && !received_.empty()) {
      std::string& front = received_.front();
      const std::size_t n = std::min(size - taken, front.size() - receivedOffset_);
      std::memcpy(buffer + taken, front.data() + receivedOffset_, n);
      taken += n;
      receivedOffset_ += n;
      if (receivedOffset_ == front.size()) {
        received_.pop_front();
        receivedOffset_ = 0;
      }
    }
    buffered_ -= taken;
    // Give credit back once half a window can be returned, as Go does.
    const int64_t delta = static_cast<int64_t>(kInitialWindow) - static_cast<int64_t>(buffered_) -
                          static_cast<int64_t>(receiveWindow_);
    if (delta >= kInitialWindow / 2 && !reset_ && !core_->closed) {
      receiveWindow_ += static_cast<uint32_t>(delta);
      credit = static_cast<uint32_t>(delta);
    }
  }
  if (credit > 0) {
    // A failure here ends the session, which the next read reports.
    (void)core_->WriteFrame({kVersion, FrameType::kWindowUpdate, 0, id_, credit});
  }
  return taken;
}

base::Status Stream::ReadFull(char* buffer, std::size_t size,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (size > 0) {
    auto n = Read(buffer, size, deadline);
    if (!n) return n.error();
    if (*n == 0) return Error("unexpected EOF");
    buffer += *n;
    size -= *n;
  }
  return {};
}

base::Status Stream::Write(std::string_view data) {
  std::lock_guard writing(writeMutex_);
  while (!data.empty()) {
    std::size_t n = 0;
    {
      std::unique_lock lock(core_->mutex);
      writable_.wait(lock,
                     [this] { return sendWindow_ > 0 || reset_ || localClosed_ || core_->closed; });
      if (core_->closed) return Error(std::string(kSessionShutdown));
      if (reset_) return Error(std::string(kConnectionReset));
      if (localClosed_) return Error(std::string(kStreamClosed));
      n = std::min<std::size_t>(sendWindow_, data.size());
      sendWindow_ -= static_cast<uint32_t>(n);
    }
    const Header header{kVersion, FrameType::kData, 0, id_, static_cast<uint32_t>(n)};
    if (auto written = core_->WriteFrame(header, data.substr(0, n)); !written) return written;
    data.remove_prefix(n);
  }
  return {};
}

void Stream::Close() {
  {
    std::lock_guard lock(core_->mutex);
    if (localClosed_ || reset_ || core_->closed) return;
    localClosed_ = true;
    if (remoteClosed_) core_->streams.erase(id_);
    writable_.notify_all();
  }
  (void)core_->WriteFrame({kVersion, FrameType::kWindowUpdate, kFin, id_, 0});
}

// --- Session ----------------------------------------------------------------------------------

Session::Session(platform::StreamSocket socket, Role role)
    : core_(std::make_shared<SessionCore>(std::move(socket), role)) {
  core_->self = core_;
  reader_ = std::thread([core = core_] { core->ReaderLoop(); });
  writer_ = std::thread([core = core_] { core->WriterLoop(); });
}

Session::~Session() {
  Close();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  // With both threads gone nothing can add a stream any more; drop whatever a caller's
  // stream handles did not, so the core and its streams never keep each other alive.
  std::lock_guard lock(core_->mutex);
  core_->streams.clear();
  core_->acceptQueue.clear();
}

base::Result<std::shared_ptr<Stream>> Session::Open() {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed) return Error(std::string(kSessionShutdown));
    if (core_->remoteGoAway) return Error("remote end is not accepting connections");
    const uint32_t id = core_->nextId;
    core_->nextId += 2;
    stream = std::make_shared<Stream>(core_, id);
    core_->streams.emplace(id, stream);
  }
  if (auto sent = core_->WriteFrame({kVersion, FrameType::kWindowUpdate, kSyn, stream->Id(), 0});
      !sent) {
    return sent.error();
  }
  return stream;
}

base::Result<std::shared_ptr<Stream>> Session::Accept() {
  std::shared_ptr<Stream> stream;
  {
    std::unique_lock lock(core_->mutex);
    core_->acceptable.wait(lock, [this] { return core_->closed || !core_->acceptQueue.empty(); });
    if (core_->closed) return Error(std::string(kSessionShutdown));
    stream = core_->acceptQueue.front();
    core_->acceptQueue.pop_front();
  }
  if (auto sent = core_->WriteFrame({kVersion, FrameType::kWindowUpdate, kAck, stream->Id(), 0});
      !sent) {
    return sent.error();
  }
  return stream;
}

void Session::Discard(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(core_->mutex);
  stream->discard_ = true;
  stream->discarded_ += static_cast<uint32_t>(stream->buffered_);
  stream->received_.clear();
  stream->receivedOffset_ = 0;
  stream->buffered_ = 0;
}

void Session::RefuseIncoming() {
  std::lock_guard lock(core_->mutex);
  core_->refuseIncoming = true;
}

void Session::Close() { core_->Fail(kSessionShutdown); }

bool Session::Closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

std::string Session::CloseReason() const {
  std::lock_guard lock(core_->mutex);
  return core_->closeReason;
}

}  // namespace qivo::plugin::yamux
