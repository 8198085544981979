#include "plugin/plugin_server.hpp"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stream_socket.hpp"
#include "plugin/event_plugin_rpc.hpp"
#include "plugin/handshake.hpp"
#include "plugin/net_rpc.hpp"
#include "plugin/yamux.hpp"

namespace qivo::plugin {

using base::Error;

namespace {

using Clock = std::chrono::steady_clock;

// How long a dispensed implementation waits for the agent's broker stream (as go-plugin).
constexpr auto kBrokerWait = std::chrono::seconds(5);

void WriteError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

int PortFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : 0;
}

// Ends Serve once the agent asked the plugin to quit.
class QuitSignal {
 public:
  void Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;  // guarded by mutex_
};

// One connection of the agent: its control stream, the broker that pairs the agent's streams
// with dispensed ids, and the "Plugin" services on them.
class Connection {
 public:
  Connection(platform::StreamSocket socket, std::shared_ptr<EventPlugin> impl, QuitSignal& quit)
      : session_(std::move(socket), yamux::Role::kServer), impl_(std::move(impl)), quit_(quit) {}

  ~Connection() {
    Close();
    std::lock_guard lock(mutex_);
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  void Close() {
    session_.Close();
    std::lock_guard lock(mutex_);
    closed_ = true;
    brokeredChanged_.notify_all();
  }

  // Runs on the connection's thread until the agent closes the control stream.
  void Serve() {
    auto control = session_.Accept();
    if (!control) return;
    // The relays of stdout and stderr: this library leaves the process's own streams alone
    // (stderr reaches the agent's diagnostic log through the pipe), so nothing is sent on them.
    std::vector<std::shared_ptr<yamux::Stream>> relays;
    for (int i = 0; i < 2; ++i) {
      auto relay = session_.Accept();
      if (!relay) return;
      relays.push_back(*relay);
    }
    spawn([this] { runBroker(); });

    net_rpc::Server server;
    server.Register("Control.Ping", [](const gob::Value&) -> base::Result<net_rpc::Reply> {
      return net_rpc::Reply{net_rpc::EmptyStructBody(), {}};
    });
    server.Register("Control.Quit", [this](const gob::Value&) -> base::Result<net_rpc::Reply> {
      // The answer goes out before the plugin starts to end.
      return net_rpc::Reply{net_rpc::EmptyStructBody(), [this] { quit_.Raise(); }};
    });
    server.Register(
        "Dispenser.Dispense",
        [this](const gob::Value& name) -> base::Result<net_rpc::Reply> { return dispense(name); });
    server.ServeStream(*control);
    for (auto& relay : relays) relay->Close();
    Close();
  }

 private:
  void spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }

  base::Result<net_rpc::Reply> dispense(const gob::Value& name) {
    if (auto ok = gob::ExpectKind(name, gob::Value::Kind::kString, "name"); !ok) return ok.error();
    if (name.text != kPluginName) return Error("unknown plugin type: " + name.text);
    uint32_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++lastId_;
    }
    spawn([this, id] { servePlugin(id); });
    return net_rpc::Reply{net_rpc::UintBody(id), {}};
  }

  // Accepts every further stream the agent opens and files it under the id it announces.
  void runBroker() {
    for (;;) {
      auto stream = session_.Accept();
      if (!stream) return;
      unsigned char raw[4];
      if (!(*stream)->ReadFull(reinterpret_cast<char*>(raw), 4, Clock::now() + kBrokerWait)) {
        (*stream)->Close();
        continue;
      }
      const uint32_t id =
          raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
      std::lock_guard lock(mutex_);
      brokered_[id] = *stream;
      brokeredChanged_.notify_all();
    }
  }

  void servePlugin(uint32_t id) {
    std::shared_ptr<yamux::Stream> stream;
    {
      std::unique_lock lock(mutex_);
      brokeredChanged_.wait_for(lock, kBrokerWait,
                                [&] { return closed_ || brokered_.contains(id); });
      if (closed_) return;
      if (auto found = brokered_.find(id); found != brokered_.end()) {
        stream = found->second;
        brokered_.erase(found);
      }
    }
    if (!stream) {
      WriteError("[ERR] plugin: plugin dispense error: " + std::string(kPluginName) +
                 ": timeout waiting for accept\n");
      return;
    }
    char ack[4];
    for (int i = 0; i < 4; ++i) ack[i] = static_cast<char>((id >> (8 * i)) & 0xff);
    if (!stream->Write(std::string_view(ack, 4))) return;
    net_rpc::Server server;
    EventPluginRPCServer{impl_}.Register(server);
    server.ServeStream(stream);
  }

  yamux::Session session_;
  std::shared_ptr<EventPlugin> impl_;
  QuitSignal& quit_;

  std::mutex mutex_;
  std::condition_variable brokeredChanged_;
  std::map<uint32_t, std::shared_ptr<yamux::Stream>> brokered_;  // guarded by mutex_
  uint32_t lastId_ = 0;                                          // guarded by mutex_
  bool closed_ = false;                                          // guarded by mutex_
  std::vector<std::thread> threads_;                             // guarded by mutex_
};

}  // namespace

int Serve(std::shared_ptr<EventPlugin> impl, ServeOptions options) {
  const char* cookie = std::getenv(std::string(kCookieKey).c_str());
  if (cookie == nullptr || cookie != kCookieValue) {
    WriteError(
        "This binary is a plugin. These are not meant to be executed directly.\n"
        "Please execute the program that consumes these plugins, which will\n"
        "load any plugins automatically\n");
    return 1;
  }
  const char* offered = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  const int appVersion = NegotiateAppVersion(offered != nullptr ? offered : "",
                                             {kAppProtocolVersion}, kAppProtocolVersion);

  auto listener = options.Tcp
                      ? platform::Listener::ListenTcpRange(PortFromEnvironment("PLUGIN_MIN_PORT"),
                                                           PortFromEnvironment("PLUGIN_MAX_PORT"))
                      : platform::Listener::ListenUnixTemporary();
  if (!listener) {
    WriteError("plugin init error: " + listener.error().message() + "\n");
    return 1;
  }
  // Ctrl+C in the agent's console reaches the plugin too; the agent stops it itself.
  std::signal(SIGINT, SIG_IGN);

  const std::string line =
      FormatHandshakeLine(appVersion, listener->Network(), listener->Address());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  QuitSignal quit;
  std::mutex connectionsMutex;
  std::list<std::shared_ptr<Connection>> connections;  // guarded by connectionsMutex
  std::list<std::thread> connectionThreads;            // touched by the acceptor only

  std::thread acceptor([&] {
    for (;;) {
      auto socket = listener->Accept();
      if (!socket) break;
      auto connection = std::make_shared<Connection>(std::move(*socket), impl, quit);
      {
        std::lock_guard lock(connectionsMutex);
        connections.push_back(connection);
      }
      connectionThreads.emplace_back([connection] { connection->Serve(); });
    }
    for (auto& thread : connectionThreads) thread.join();
  });

  quit.Wait();
  listener->Close();
  {
    std::lock_guard lock(connectionsMutex);
    for (auto& connection : connections) connection->Close();
  }
  acceptor.join();
  return 0;
}

}  // namespace qivo::plugin
