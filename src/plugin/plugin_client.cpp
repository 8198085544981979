#include "plugin/plugin_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/stop_signals.hpp"
#include "plugin/event_plugin_rpc.hpp"
#include "plugin/handshake.hpp"

namespace qivo::plugin {

using base::Error;
using Clock = std::chrono::steady_clock;

namespace {

// Longest line taken from a plugin's output in one piece, as go-plugin's host reads them.
constexpr std::size_t kMaxLine = 64 * 1024;

// How long a stopped child's last output lines may take to arrive before the readers give up
// (a grandchild may hold the pipes open).
constexpr auto kOutputDrainLimit = std::chrono::milliseconds(200);

// How long a plugin whose answer to Control.Quit never came may take to end.
constexpr auto kQuitLostWait = std::chrono::milliseconds(250);

// Reads a piped output line by line until its end, handing each line (without its end of line)
// to `deliver`.
void ReadLines(platform::ChildProcess& process, platform::OutputPipe which,
               const std::function<void(std::string_view)>& deliver) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    auto n = process.ReadOutput(which, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    pending.append(buffer, *n);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = pending.find('\n', start);
      if (end == std::string::npos) break;
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      deliver(line);
      start = end + 1;
    }
    pending.erase(0, start);
    while (pending.size() >= kMaxLine) {
      deliver(std::string_view(pending).substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  if (!pending.empty()) deliver(pending);
}

std::string JoinVersions(const std::vector<int>& versions) {
  return fmt::format("{}", fmt::join(versions, ","));
}

std::string ArgumentsText(const ClientConfig& config) {
  std::vector<std::string> all{config.Command.string()};
  all.insert(all.end(), config.Arguments.begin(), config.Arguments.end());
  return "[" + fmt::format("{}", fmt::join(all, " ")) + "]";
}

}  // namespace

std::shared_ptr<PluginClient> PluginClient::Create(ClientConfig config) {
  return std::shared_ptr<PluginClient>(new PluginClient(std::move(config)));
}

PluginClient::PluginClient(ClientConfig config)
    : config_(std::move(config)),
      pluginLog_(config_.Log.Named(config_.Command.filename().string())) {}

PluginClient::~PluginClient() {
  std::optional<std::size_t> listener;
  {
    std::lock_guard lock(mutex_);
    listener = stopListener_;
  }
  if (listener) platform::RemoveStopListener(*listener);
  Kill();
  if (stopper_.joinable()) stopper_.join();
  finishReaders();
}

base::Status PluginClient::Start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return Error("plugin already started");
    if (killing_) return Error("plugin exited before we could connect");
    started_ = true;
  }
  auto process = launch();
  if (!process) return process.error();
  auto line = awaitHandshake(**process);
  if (!line) return fail(line.error());
  auto parsed = ParseHandshakeLine(*line, config_.AppVersions, config_.AllowedProtocols);
  if (!parsed) return fail(parsed.error());
  config_.Log.Debug("using plugin", {{"version", std::to_string(parsed->appVersion)}});
  if (auto connected = connect(*parsed); !connected) return fail(connected.error());
  return {};
}

base::Result<std::shared_ptr<platform::ChildProcess>> PluginClient::launch() {
  platform::ProcessSpec spec;
  spec.program = config_.Command;
  spec.arguments = config_.Arguments;
  spec.environmentAdditions = {
      std::string(kCookieKey) + "=" + std::string(kCookieValue),
      "PLUGIN_MIN_PORT=" + std::to_string(config_.MinPort),
      "PLUGIN_MAX_PORT=" + std::to_string(config_.MaxPort),
      "PLUGIN_PROTOCOL_VERSIONS=" + JoinVersions(config_.AppVersions),
  };
  spec.output = platform::ChildOutput::kPipe;
  spec.errors = platform::ChildOutput::kPipe;
  spec.endWithAgent = true;  // a plugin never outlives the agent, even one killed at once
  const std::string path = config_.Command.string();
  config_.Log.Debug("starting plugin", {{"path", path}, {"args", ArgumentsText(config_)}});
  auto started = platform::ChildProcess::Start(spec);
  if (!started) return started.error();
  std::shared_ptr<platform::ChildProcess> process = std::move(*started);
  const std::string pid = std::to_string(process->Id());
  config_.Log.Debug("plugin started", {{"path", path}, {"pid", pid}});
  {
    std::lock_guard lock(mutex_);
    process_ = process;
  }
  {
    std::lock_guard lock(readersMutex_);
    outputReader_ = std::thread([this] { readOutput(); });
    errorReader_ = std::thread([this] { readErrors(); });
  }
  return process;
}

base::Result<std::string> PluginClient::awaitHandshake(platform::ChildProcess& process) {
  config_.Log.Debug("waiting for RPC address", {{"path", config_.Command.string()}});
  const auto deadline = Clock::now() + config_.StartTimeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (handshake_) return *handshake_;
    if (killing_) return Error("plugin exited before we could connect");
    const auto now = Clock::now();
    if (now >= deadline) return Error("timeout while waiting for plugin to start");
    lock.unlock();
    const bool running = process.Running();
    lock.lock();
    if (!running) {
      // The line may still be in the pipe: let the reader reach the end first.
      changed_.wait_for(lock, kOutputDrainLimit, [this] { return outputEnded_; });
      if (handshake_) continue;
      return Error("plugin exited before we could connect");
    }
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

base::Status PluginClient::connect(const HandshakeLine& handshake) {
  if (handshake.network == "unix") {
    std::lock_guard lock(mutex_);
    unixSocket_ = handshake.address;
  }
  auto socket = platform::StreamSocket::Connect(handshake.network, handshake.address);
  if (!socket) return socket.error();
  auto session = std::make_shared<yamux::Session>(std::move(*socket), yamux::Role::kClient);
  // The plugin opens no streams of its own towards the agent.
  session->RefuseIncoming();
  std::vector<std::shared_ptr<yamux::Stream>> streams;
  for (int i = 0; i < 3; ++i) {  // control, then the relays of stdout and stderr, in this order
    auto stream = session->Open();
    if (!stream) return stream.error();
    streams.push_back(*stream);
  }
  // Nobody here reads what the plugin relays, but it must never block on a full window.
  session->Discard(streams[1]);
  session->Discard(streams[2]);
  auto control = std::make_shared<net_rpc::Client>(streams[0]);
  std::unique_lock lock(mutex_);
  if (killing_) {
    lock.unlock();
    session->Close();
    return Error("plugin exited before we could connect");
  }
  session_ = session;
  control_ = control;
  relays_ = {streams[1], streams[2]};
  connected_ = true;
  return {};
}

void PluginClient::removeSocketLeftBehind() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = unixSocket_;
  }
  if (path.empty()) return;
  // Only a socket goes: the path came from the plugin, and nothing else it names is ours.
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::socket) {
    std::filesystem::remove(path, ec);
  }
}

base::Status PluginClient::fail(const Error& error) {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = process_;
  }
  if (process) {
    process->Kill();
    process->Wait();
  }
  finishReaders();
  removeSocketLeftBehind();
  return error;
}

void PluginClient::readOutput() {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = process_;
  }
  // The first line is the handshake; later lines are dropped, but the pipe is read until the
  // end so the plugin never blocks writing to it.
  ReadLines(*process, platform::OutputPipe::kOutput, [this](std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!handshake_) {
      handshake_ = std::string(line);
      changed_.notify_all();
    }
  });
  const platform::ExitStatus status = process->Wait();
  if (status.Success()) {
    config_.Log.Debug("plugin process exited",
                      {{"path", config_.Command.string()}, {"pid", std::to_string(process->Id())}});
  } else {
    config_.Log.Debug("plugin process exited", {{"path", config_.Command.string()},
                                                {"pid", std::to_string(process->Id())},
                                                {"error", status.Describe()}});
  }
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

void PluginClient::readErrors() {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = process_;
  }
  ReadLines(*process, platform::OutputPipe::kErrors,
            [this](std::string_view line) { pluginLog_.RelayPluginLine(line); });
  std::lock_guard lock(mutex_);
  errorsEnded_ = true;
  changed_.notify_all();
}

void PluginClient::finishReaders() {
  std::lock_guard joining(readersMutex_);
  if (!outputReader_.joinable() && !errorReader_.joinable()) return;
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::unique_lock lock(mutex_);
    process = process_;
    changed_.wait_for(lock, kOutputDrainLimit, [this] { return outputEnded_ && errorsEnded_; });
  }
  if (process) process->CancelReads();
  if (outputReader_.joinable()) outputReader_.join();
  if (errorReader_.joinable()) errorReader_.join();
}

base::Result<std::shared_ptr<net_rpc::Client>> PluginClient::Dispense(std::string_view name) {
  std::shared_ptr<net_rpc::Client> control;
  std::shared_ptr<yamux::Session> session;
  {
    std::lock_guard lock(mutex_);
    if (!connected_ || killing_) return Error(std::string(net_rpc::kShutdown));
    control = control_;
    session = session_;
  }
  auto reply = control->Call("Dispenser.Dispense", net_rpc::StringBody(std::string(name)));
  if (!reply) return reply.error();
  if (auto ok = gob::ExpectKind(*reply, gob::Value::Kind::kUint, "Dispense"); !ok) {
    return ok.error();
  }
  if (reply->unsignedInteger > UINT32_MAX) return Error("Dispenser.Dispense: id out of range");
  const auto id = static_cast<uint32_t>(reply->unsignedInteger);

  auto stream = session->Open();
  if (!stream) return stream.error();
  // The plugin waits only 5 s for this stream: announce the id at once.
  char announced[4];
  for (int i = 0; i < 4; ++i) announced[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  if (auto written = (*stream)->Write(std::string_view(announced, 4)); !written) {
    return written.error();
  }
  unsigned char ack[4];
  if (auto read =
          (*stream)->ReadFull(reinterpret_cast<char*>(ack), 4, Clock::now() + config_.StartTimeout);
      !read) {
    (*stream)->Close();
    return read.error();
  }
  const uint32_t acknowledged =
      ack[0] | (ack[1] << 8) | (ack[2] << 16) | (static_cast<uint32_t>(ack[3]) << 24);
  if (acknowledged != id) {
    (*stream)->Close();
    return Error(fmt::format("bad ack: {} (expected {})", acknowledged, id));
  }
  auto client = std::make_shared<net_rpc::Client>(*stream);
  std::lock_guard lock(mutex_);
  if (killing_) {
    client->Close();
    return Error(std::string(net_rpc::kShutdown));
  }
  dispensed_.push_back(client);
  return client;
}

base::Result<std::shared_ptr<EventPlugin>> PluginClient::DispenseEventPlugin(
    std::optional<std::chrono::milliseconds> callTimeout) {
  auto rpc = Dispense(kPluginName);
  if (!rpc) return rpc.error();
  return std::shared_ptr<EventPlugin>(
      std::make_shared<EventPluginRPCClient>(std::move(*rpc), shared_from_this(), callTimeout));
}

base::Status PluginClient::Ping() {
  std::shared_ptr<net_rpc::Client> control;
  {
    std::lock_guard lock(mutex_);
    if (!connected_ || killing_) return Error(std::string(net_rpc::kShutdown));
    control = control_;
  }
  auto reply = control->Call("Control.Ping", net_rpc::BoolBody(true));
  if (!reply) return reply.error();
  return {};
}

void PluginClient::Kill() {
  std::shared_ptr<platform::ChildProcess> process;
  std::shared_ptr<yamux::Session> session;
  std::shared_ptr<net_rpc::Client> control;
  std::vector<std::shared_ptr<yamux::Stream>> relays;
  std::vector<std::shared_ptr<net_rpc::Client>> dispensed;
  bool connected = false;
  {
    std::unique_lock lock(mutex_);
    if (killing_) {
      changed_.wait(lock, [this] { return killed_; });
      return;
    }
    killing_ = true;
    process = process_;
    session = session_;
    control = control_;
    relays = relays_;
    dispensed = dispensed_;
    connected = connected_;
  }
  changed_.notify_all();  // a Start still waiting for the handshake gives up now

  if (process) {
    bool exited = false;
    if (connected) {
      const auto deadline = Clock::now() + config_.QuitGrace;
      auto quit = control->Call("Control.Quit", net_rpc::BoolBody(true), deadline);
      control->Close();
      for (auto& relay : relays) relay->Close();
      for (auto& client : dispensed) client->Close();
      session->Close();
      // A plugin may end before its answer to Quit is out (a Go plugin's main returns at
      // once), so a failed Quit still gets a short wait; one that was answered gets the whole
      // grace period.
      const auto end = quit ? deadline : std::min(deadline, Clock::now() + kQuitLostWait);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      exited = process->WaitFor(std::max(left, std::chrono::milliseconds(0))).has_value();
      if (exited) {
        config_.Log.Debug("plugin exited");
      } else {
        config_.Log.Warn("plugin failed to exit gracefully");
      }
    }
    if (!exited) process->Kill();
    process->Wait();
    finishReaders();
    removeSocketLeftBehind();
  }

  std::lock_guard lock(mutex_);
  killed_ = true;
  changed_.notify_all();
}

void PluginClient::WatchStopSignals() {
  const std::weak_ptr<PluginClient> weak = weak_from_this();
  const std::size_t id = platform::AddStopListener([weak](int) {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (self->stopper_.joinable() || self->killing_) return;
    // Each plugin stops on its own thread: all of them end within one grace period, and the
    // signal dispatcher is not held up.
    self->stopper_ = std::thread([client = self.get()] {
      client->config_.Log.Debug("stop signal received, stopping plugin");
      client->Kill();
    });
  });
  std::lock_guard lock(mutex_);
  stopListener_ = id;
}

bool PluginClient::Exited() {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = process_;
  }
  return process && !process->Running();
}

std::optional<int> PluginClient::ProcessId() {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->Id();
}

}  // namespace qivo::plugin
