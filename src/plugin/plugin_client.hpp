#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "plugin/contract.hpp"
#include "plugin/diagnostic_log.hpp"
#include "plugin/handshake.hpp"
#include "plugin/net_rpc.hpp"
#include "plugin/yamux.hpp"

// The plugin host: starts a plugin executable, reads its handshake line, connects to it, and
// hands out remote implementations. Compatible with plugins built with HashiCorp's go-plugin
// (netrpc) and with plugins built with this library's server side.
namespace qivo::plugin {

struct ClientConfig {
  std::filesystem::path Command;
  std::vector<std::string> Arguments;
  std::vector<int> AppVersions{kAppProtocolVersion};
  int MinPort = kMinPort;
  int MaxPort = kMaxPort;
  std::chrono::milliseconds StartTimeout{std::chrono::seconds(60)};
  std::vector<std::string> AllowedProtocols{std::string(kNetRpcProtocol)};
  // How long a plugin has to end after Control.Quit before it is killed.
  std::chrono::milliseconds QuitGrace{std::chrono::seconds(2)};
  DiagnosticLog Log{"plugin"};
};

class PluginClient : public std::enable_shared_from_this<PluginClient> {
 public:
  [[nodiscard]] static std::shared_ptr<PluginClient> Create(ClientConfig config);
  // Stops the plugin (as Kill) and waits for every thread of the client.
  ~PluginClient();
  PluginClient(const PluginClient&) = delete;
  PluginClient& operator=(const PluginClient&) = delete;

  // Starts the child and connects: handshake line within StartTimeout, the multiplexed
  // connection, the control stream and the two relay streams. On failure the child is killed.
  [[nodiscard]] base::Status Start();

  // Asks the plugin for an implementation by name and connects to it over a broker stream.
  [[nodiscard]] base::Result<std::shared_ptr<net_rpc::Client>> Dispense(std::string_view name);
  // Dispense("eventos") as the contract; the result keeps this client (and its child) alive. Each
  // of its calls waits at most `callTimeout` for the reply, when one is given.
  [[nodiscard]] base::Result<std::shared_ptr<EventPlugin>> DispenseEventPlugin(
      std::optional<std::chrono::milliseconds> callTimeout = {});
  [[nodiscard]] base::Status Ping();

  // Stops the plugin: Control.Quit, the connection closed, QuitGrace for the child to end, then
  // a kill. A child that never completed its handshake is killed at once; without a child
  // nothing is done. Safe from any thread and more than once.
  void Kill();

  // Stops the plugin (as Kill, in the background) when the agent receives an interrupt or
  // termination signal. The client must be owned by a shared_ptr.
  void WatchStopSignals();

  // True once the child has ended.
  [[nodiscard]] bool Exited();
  // The child's process id, once started.
  [[nodiscard]] std::optional<int> ProcessId();

 private:
  explicit PluginClient(ClientConfig config);

  // The three steps of Start: the child started with its output read; the handshake line it
  // writes first, within StartTimeout; the multiplexed connection to the address it names.
  [[nodiscard]] base::Result<std::shared_ptr<platform::ChildProcess>> launch();
  [[nodiscard]] base::Result<std::string> awaitHandshake(platform::ChildProcess& process);
  [[nodiscard]] base::Status connect(const HandshakeLine& handshake);

  base::Status fail(const base::Error& error);
  void readOutput();
  void readErrors();
  void finishReaders();
  // Removes the Unix socket a plugin that ended (or was killed) left behind.
  void removeSocketLeftBehind();

  const ClientConfig config_;
  const DiagnosticLog pluginLog_;  // the plugin's own lines: "plugin.<executable name>"

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  bool started_ = false;
  bool connected_ = false;
  bool killing_ = false;
  bool killed_ = false;
  std::optional<std::string> handshake_;  // the first line of the child's standard output
  // The Unix socket the plugin said it serves on; a plugin that is killed cannot remove it.
  std::string unixSocket_;    // guarded by mutex_
  bool outputEnded_ = false;  // the output reader saw the end and collected the child
  bool errorsEnded_ = false;
  std::shared_ptr<platform::ChildProcess> process_;
  std::shared_ptr<yamux::Session> session_;
  std::shared_ptr<net_rpc::Client> control_;
  std::vector<std::shared_ptr<yamux::Stream>> relays_;
  std::vector<std::shared_ptr<net_rpc::Client>> dispensed_;
  std::optional<std::size_t> stopListener_;
  std::thread stopper_;

  std::mutex readersMutex_;  // one joiner at a time
  std::thread outputReader_;
  std::thread errorReader_;
};

}  // namespace qivo::plugin
