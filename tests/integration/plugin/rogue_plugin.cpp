// A plugin that misbehaves on purpose, one way per argument, to show that the agent's plugin
// host survives it:
//   silencio              prints nothing and waits
//   salir                 ends at once without a word
//   linea:<texto>         prints <texto> as its handshake line and waits
//   yamux-basura          after the handshake, answers the connection with a frame of an
//                         unknown protocol version
//   yamux-enorme          ... with a data frame larger than any window
//   ack-malo              dispenses, then acknowledges the broker stream with the wrong id
//   rpc-basura            answers Plugin calls with bytes that are no gob at all
//   rpc-tipo-desconocido  ... with a value of a type it never defined
//   rpc-enorme            ... with a message length of a gigabyte
//   rpc-cierra            closes the stream in the middle of a call
//   quit-colgado          never answers Control.Quit
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/stream_socket.hpp"
#include "plugin/gob.hpp"
#include "plugin/handshake.hpp"
#include "plugin/net_rpc.hpp"
#include "plugin/yamux.hpp"

namespace {

using namespace qivo::plugin;
namespace platform = qivo::platform;
using qivo::base::Result;

[[noreturn]] void WaitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string Frame(yamux::FrameType type, uint16_t flags, uint32_t stream, uint32_t length) {
  char header[yamux::kHeaderSize];
  yamux::EncodeHeader({yamux::kVersion, type, flags, stream, length}, header);
  return std::string(header, yamux::kHeaderSize);
}

// The bytes a misbehaving Plugin stream answers a call with.
std::string BadReply(const std::string& mode) {
  if (mode == "rpc-basura") return std::string("\x05\xf0\xff\xff\xff\xff", 6);
  if (mode == "rpc-tipo-desconocido") {
    std::string content;
    gob::AppendInt(content, 90);  // a value of type 90, never defined
    gob::AppendUint(content, 0);
    std::string message;
    gob::AppendUint(message, content.size());
    return message + content;
  }
  std::string message;  // rpc-enorme
  gob::AppendUint(message, 1ULL << 30);
  return message + "x";
}

void ServeRogue(const std::string& mode, platform::StreamSocket socket) {
  if (mode == "yamux-basura" || mode == "yamux-enorme") {
    // Misbehave only once the host has opened its three streams (three 12-byte frames).
    char buffer[256];
    std::size_t received = 0;
    while (received < 3 * yamux::kHeaderSize) {
      auto n = socket.Read(buffer, sizeof buffer);
      if (!n || *n == 0) return;
      received += *n;
    }
    const std::string bytes =
        mode == "yamux-basura"
            ? std::string("\x07\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12)
            : Frame(yamux::FrameType::kData, 0, 1, 16u << 20) + std::string(1024, 'x');
    (void)socket.Write(bytes);
    WaitForever();
  }

  yamux::Session session(std::move(socket), yamux::Role::kServer);
  auto control = session.Accept();
  auto out = session.Accept();
  auto err = session.Accept();
  if (!control || !out || !err) WaitForever();

  std::thread broker([&session, &mode] {
    auto stream = session.Accept();
    if (!stream) return;
    char id[4];
    if (!(*stream)->ReadFull(id, 4)) return;
    if (mode == "ack-malo") id[0] = static_cast<char>(id[0] + 1);
    if (!(*stream)->Write(std::string_view(id, 4))) return;
    if (mode == "quit-colgado") WaitForever();
    // Read the first call whole enough to know it arrived, then misbehave.
    char request[64];
    (void)(*stream)->Read(request, sizeof request);
    if (mode == "rpc-cierra") {
      (*stream)->Close();
    } else {
      (void)(*stream)->Write(BadReply(mode));
    }
    WaitForever();
  });
  broker.detach();

  net_rpc::Server server;
  server.Register("Dispenser.Dispense", [](const gob::Value&) -> Result<net_rpc::Reply> {
    return net_rpc::Reply{net_rpc::UintBody(1), {}};
  });
  server.Register("Control.Quit", [&mode](const gob::Value&) -> Result<net_rpc::Reply> {
    if (mode == "quit-colgado") WaitForever();
    std::_Exit(0);
  });
  server.ServeStream(*control);
  WaitForever();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "silencio") WaitForever();
  if (mode == "salir") return 0;
  if (mode.starts_with("linea:")) {
    std::printf("%s\n", mode.substr(6).c_str());
    std::fflush(stdout);
    WaitForever();
  }
  auto listener = platform::Listener::ListenUnixTemporary();
  if (!listener) return 1;
  const std::string line = FormatHandshakeLine(1, listener->Network(), listener->Address());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  auto socket = listener->Accept();
  if (!socket) return 1;
  ServeRogue(mode, std::move(*socket));
  return 0;
}
