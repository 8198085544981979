#include "plugin/net_rpc.hpp"

#include <cstring>
#include <deque>
#include <vector>

namespace qivo::plugin::net_rpc {

using base::Error;

namespace {

const gob::StructType kRequestType{
    "Request", {{"ServiceMethod", gob::Plain::kString}, {"Seq", gob::Plain::kUint}}};
const gob::StructType kResponseType{"Response",
                                    {{"ServiceMethod", gob::Plain::kString},
                                     {"Seq", gob::Plain::kUint},
                                     {"Error", gob::Plain::kString}}};
const gob::StructType kEmptyStruct{"", {}};

// Runs calls so that they overlap: a call finds an idle worker or gets a new one, so one slow
// call never holds up the others.
class Workers {
 public:
  ~Workers() { Drain(); }

  void Run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ > 0) {
      wake_.notify_one();
      return;
    }
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }

  // Waits for every task and ends the workers: each is asked to stop, finishes the tasks left
  // and is joined.
  void Drain() {
    for (auto& thread : threads_) thread.request_stop();
    threads_.clear();
  }

 private:
  void work(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, stop, [this] { return !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, nothing left
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;         // also woken by a stop request
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::size_t idle_ = 0;                     // guarded by mutex_
  std::vector<std::jthread> threads_;        // touched by the serving thread only
};

}  // namespace

BodyWriter StringBody(std::string value) {
  return [value = std::move(value)](gob::Encoder& encoder, std::string& out) {
    encoder.EncodeSingleton(out, gob::Plain::kString, gob::FieldValue::Text(value));
  };
}

BodyWriter BytesBody(std::string value) {
  return [value = std::move(value)](gob::Encoder& encoder, std::string& out) {
    encoder.EncodeSingleton(out, gob::Plain::kBytes, gob::FieldValue::Text(value));
  };
}

BodyWriter BoolBody(bool value) {
  return [value](gob::Encoder& encoder, std::string& out) {
    encoder.EncodeSingleton(out, gob::Plain::kBool, gob::FieldValue::Bool(value));
  };
}

BodyWriter UintBody(uint64_t value) {
  return [value](gob::Encoder& encoder, std::string& out) {
    encoder.EncodeSingleton(out, gob::Plain::kUint, gob::FieldValue::Uint(value));
  };
}

BodyWriter EmptyStructBody() {
  return
      [](gob::Encoder& encoder, std::string& out) { encoder.EncodeStruct(out, kEmptyStruct, {}); };
}

// --- Client -----------------------------------------------------------------------------------

base::Status StreamReader::operator()(char* out, std::size_t size) {
  while (size > 0) {
    if (start_ == end_) {
      auto n = stream_->Read(buffer_.data(), buffer_.size(), deadline_);
      if (!n) {
        if (n.error().kind() == base::ErrorKind::kDeadline) {
          timedOut_ = true;
        } else {
          ended_ = true;
        }
        return n.error();
      }
      if (*n == 0) {
        ended_ = true;
        return Error(std::string(kUnexpectedEof));
      }
      start_ = 0;
      end_ = *n;
    }
    const std::size_t take = std::min(size, end_ - start_);
    std::memcpy(out, buffer_.data() + start_, take);
    out += take;
    start_ += take;
    consumed_ += take;
    size -= take;
  }
  return {};
}

Client::Client(std::shared_ptr<yamux::Stream> stream) : stream_(stream), reader_(stream) {}

Client::~Client() { Close(); }

void Client::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  stream_->Close();
}

base::Result<gob::Value> Client::Call(std::string_view serviceMethod, const BodyWriter& argument,
                                      std::optional<Deadline> deadline) {
  auto pending = std::make_shared<Pending>();
  uint64_t seq = 0;
  {
    std::lock_guard sending(sendMutex_);
    {
      std::lock_guard lock(mutex_);
      if (closing_) return Error(std::string(kShutdown));
      // Every call after the connection broke fails like the calls it broke.
      if (failure_) return *failure_;
      seq = nextSeq_++;
      pending_.emplace(seq, pending);
    }
    std::string out;
    encoder_.EncodeStruct(out, kRequestType,
                          {gob::FieldValue::Text(serviceMethod), gob::FieldValue::Uint(seq)});
    argument(encoder_, out);
    if (auto written = stream_->Write(out); !written) {
      // The stream is gone; unless we closed it ourselves, reading shows why, for every call.
      std::lock_guard lock(mutex_);
      if (closing_ && !pending->result) {
        pending_.erase(seq);
        return Error(std::string(kShutdown));
      }
    }
  }

  const Error timeout(base::ErrorKind::kDeadline,
                      "timeout waiting for the reply to " + std::string(serviceMethod));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending->result) {
      wakeAReaderLocked();
      return std::move(*pending->result);
    }
    if (!reading_) {
      reading_ = true;
      lock.unlock();
      const ReadOutcome outcome = readOne(deadline);
      lock.lock();
      reading_ = false;
      if (outcome == ReadOutcome::kTimedOut && !pending->result) {
        // Nothing of a reply was read yet, so the stream is still whole for the others.
        pending_.erase(seq);
        wakeAReaderLocked();
        return timeout;
      }
      continue;
    }
    auto ready = [&] { return pending->result.has_value() || !reading_; };
    if (deadline) {
      if (!pending->done.wait_until(lock, *deadline, ready)) {
        // A reply that comes later finds no caller and is dropped.
        pending_.erase(seq);
        return timeout;
      }
    } else {
      pending->done.wait(lock, ready);
    }
  }
}

void Client::wakeAReaderLocked() {
  if (reading_) return;
  for (auto& [seq, waiting] : pending_) {
    if (!waiting->result) {
      waiting->done.notify_one();
      return;
    }
  }
}

void Client::terminateLocked(const Error& error) {
  // Go's client reports a stream that ends under pending calls as "unexpected EOF", and every
  // call after the owner closed it as "connection is shut down".
  failure_ = closing_ ? Error(std::string(kShutdown)) : error;
  for (auto& [seq, pending] : pending_) {
    pending->result = *failure_;
    pending->done.notify_one();
  }
  pending_.clear();
}

Client::ReadOutcome Client::readOne(std::optional<Deadline> deadline) {
  {
    std::lock_guard lock(mutex_);
    if (failure_) return ReadOutcome::kFailed;
  }
  reader_.Begin(deadline);
  const gob::ReadExactly read = std::ref(reader_);
  auto fail = [&](const Error& error) {
    std::lock_guard lock(mutex_);
    if (reader_.TimedOut() && reader_.Consumed() == 0) return ReadOutcome::kTimedOut;
    // A reply cut in the middle leaves the stream unreadable: the connection is over.
    terminateLocked(reader_.Ended()      ? Error(std::string(kUnexpectedEof))
                    : reader_.TimedOut() ? Error("timeout in the middle of a reply")
                                         : error);
    return ReadOutcome::kFailed;
  };
  auto header = decoder_.Decode(read);
  if (!header) return fail(header.error());
  auto seq = gob::UintField(*header, "Seq");
  auto errorText = gob::StringField(*header, "Error");
  if (!seq) return fail(seq.error());
  if (!errorText) return fail(errorText.error());
  // Every reply has a body, an empty struct when Error is set: read it in both cases.
  auto body = decoder_.Decode(read);
  if (!body) return fail(body.error());

  std::lock_guard lock(mutex_);
  auto found = pending_.find(*seq);
  if (found == pending_.end()) return ReadOutcome::kReply;  // its caller gave up waiting
  if (errorText->empty()) {
    found->second->result = std::move(*body);
  } else {
    // The peer answered, with its own error: the connection is fine.
    found->second->result = Error(base::ErrorKind::kRefused, *errorText);
  }
  found->second->done.notify_one();
  pending_.erase(found);
  return ReadOutcome::kReply;
}

// --- Server -----------------------------------------------------------------------------------

void Server::Register(std::string serviceMethod, Method method) {
  methods_.insert_or_assign(std::move(serviceMethod), std::move(method));
}

const Method* Server::find(std::string_view serviceMethod, std::string& error) const {
  const std::size_t dot = serviceMethod.rfind('.');
  if (dot == std::string_view::npos) {
    error = "rpc: service/method request ill-formed: " + std::string(serviceMethod);
    return nullptr;
  }
  if (auto found = methods_.find(serviceMethod); found != methods_.end()) return &found->second;
  const std::string service(serviceMethod.substr(0, dot + 1));
  for (const auto& [name, method] : methods_) {
    if (name.starts_with(service)) {
      error = "rpc: can't find method " + std::string(serviceMethod);
      return nullptr;
    }
  }
  error = "rpc: can't find service " + std::string(serviceMethod);
  return nullptr;
}

void Server::ServeStream(const std::shared_ptr<yamux::Stream>& stream) {
  std::mutex sendMutex;
  gob::Encoder encoder;  // guarded by sendMutex

  auto reply = [&](const std::string& serviceMethod, uint64_t seq,
                   const base::Result<Reply>& result) {
    std::string out;
    {
      std::lock_guard sending(sendMutex);
      const std::string errorText = result ? std::string() : result.error().message();
      encoder.EncodeStruct(out, kResponseType,
                           {gob::FieldValue::Text(serviceMethod), gob::FieldValue::Uint(seq),
                            gob::FieldValue::Text(errorText)});
      if (result && result->body) {
        result->body(encoder, out);
      } else {
        encoder.EncodeStruct(out, kEmptyStruct, {});
      }
      // A failed write means the host has gone; the read loop sees that too and ends.
      (void)stream->Write(out);
    }
    if (result && result->afterSend) result->afterSend();
  };

  StreamReader reader(stream);
  const gob::ReadExactly read = std::ref(reader);
  gob::Decoder decoder;
  Workers workers;
  for (;;) {
    auto header = decoder.Decode(read);
    if (!header) break;
    auto serviceMethod = gob::StringField(*header, "ServiceMethod");
    auto seq = gob::UintField(*header, "Seq");
    if (!serviceMethod || !seq) break;
    auto argument = decoder.Decode(read);
    if (!argument) {
      if (reader.Ended()) break;
      // The message was whole but made no sense: answer this call, keep serving.
      reply(*serviceMethod, *seq, argument.error());
      continue;
    }
    std::string error;
    const Method* method = find(*serviceMethod, error);
    if (method == nullptr) {
      reply(*serviceMethod, *seq, Error(error));
      continue;
    }
    workers.Run([&reply, method, name = std::move(*serviceMethod), seq = *seq,
                 value = std::make_shared<gob::Value>(std::move(*argument))] {
      // A plugin's own code may throw; that call fails, the plugin keeps serving.
      base::Result<Reply> result = Error("rpc: method failed");
      try {
        result = (*method)(*value);
      } catch (const std::exception& fault) {
        result = Error(fault.what());
      } catch (...) {
        result = Error("rpc: method failed with an unknown exception");
      }
      reply(name, seq, result);
    });
  }
  workers.Drain();
  stream->Close();
}

}  // namespace qivo::plugin::net_rpc
