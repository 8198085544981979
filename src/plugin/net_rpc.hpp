#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "plugin/gob.hpp"
#include "plugin/yamux.hpp"

// Go's net/rpc over one yamux stream: a call is a Request {ServiceMethod, Seq} and its argument,
// a reply a Response {ServiceMethod, Seq, Error} and its body (an empty struct when Error is
// set). Calls overlap; replies are matched to calls by Seq.
namespace qivo::plugin::net_rpc {

// Writes an argument or a reply body with the stream's encoder.
using BodyWriter = std::function<void(gob::Encoder& encoder, std::string& out)>;

// Body writers for the plain values the plugin protocol carries.
BodyWriter StringBody(std::string value);
BodyWriter BytesBody(std::string value);
BodyWriter BoolBody(bool value);
BodyWriter UintBody(uint64_t value);
BodyWriter EmptyStructBody();

// net/rpc's own texts.
inline constexpr std::string_view kShutdown = "connection is shut down";
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Reads a stream through a buffer, for the gob decoder. Remembers whether the stream ended
// and whether a deadline cut a read short, and how many bytes were taken since Begin.
class StreamReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  explicit StreamReader(std::shared_ptr<yamux::Stream> stream) : stream_(std::move(stream)) {}

  void Begin(std::optional<Deadline> deadline) {
    deadline_ = deadline;
    consumed_ = 0;
    timedOut_ = false;
  }
  base::Status operator()(char* out, std::size_t size);

  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] bool TimedOut() const { return timedOut_; }
  [[nodiscard]] std::size_t Consumed() const { return consumed_; }

 private:
  std::shared_ptr<yamux::Stream> stream_;
  std::string buffer_ = std::string(64 * 1024, '\0');
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::optional<Deadline> deadline_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  bool timedOut_ = false;
};

class Client {
 public:
  explicit Client(std::shared_ptr<yamux::Stream> stream);
  // Half-closes the stream.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;
  // Sends the call and waits for its reply body; an Error text in the reply becomes the error, of
  // the kind kRefused (every other failure means no answer came). Without a deadline it waits as
  // long as the plugin takes; past it the call fails with the kind kDeadline.
  [[nodiscard]] base::Result<gob::Value> Call(std::string_view serviceMethod,
                                              const BodyWriter& argument,
                                              std::optional<Deadline> deadline = std::nullopt);
  // Half-closes the stream; calls still waiting fail once the peer's side ends too.
  void Close();

 private:
  struct Pending {
    std::optional<base::Result<gob::Value>> result;  // guarded by Client::mutex_
    std::condition_variable done;
  };
  enum class ReadOutcome { kReply, kFailed, kTimedOut };
  // Reads one reply (header and body) and hands it to its caller; run by one caller at a time.
  ReadOutcome readOne(std::optional<Deadline> deadline);
  void terminateLocked(const base::Error& error);
  void wakeAReaderLocked();

  std::shared_ptr<yamux::Stream> stream_;

  std::mutex sendMutex_;  // a request's header and body go out together
  gob::Encoder encoder_;  // guarded by sendMutex_
  uint64_t nextSeq_ = 0;  // guarded by sendMutex_

  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;  // guarded by mutex_
  bool closing_ = false;                                  // guarded by mutex_
  std::optional<base::Error> failure_;                    // guarded by mutex_: why calls end
  // There is no reader thread: a waiting caller reads the replies for everyone, one caller at
  // a time, so a reply reaches its caller without another thread in between.
  bool reading_ = false;  // guarded by mutex_
  // Used only by the caller that set reading_:
  StreamReader reader_;
  gob::Decoder decoder_;
};

// What a method gives back: the reply body, and an action to run once the reply is on its way
// (Control.Quit ends the plugin only after its answer was sent).
struct Reply {
  BodyWriter body;
  std::function<void()> afterSend;
};

using Method = std::function<base::Result<Reply>(const gob::Value& argument)>;

class Server {
 public:
  // Register every method before serving.
  void Register(std::string serviceMethod, Method method);

  // Serves the calls arriving on the stream until it ends; calls run concurrently on worker
  // threads. Returns once the last reply was written.
  void ServeStream(const std::shared_ptr<yamux::Stream>& stream);

 private:
  [[nodiscard]] const Method* find(std::string_view serviceMethod, std::string& error) const;
  std::map<std::string, Method, std::less<>> methods_;
};

}  // namespace qivo::plugin::net_rpc
