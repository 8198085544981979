#pragma once

#include <memory>

#include "plugin/contract.hpp"

// The plugin side, for plugin executables written in C++: implement EventPlugin and call Serve
// from main().
//
//   class MiFiltro : public qivo::plugin::EventPlugin { ... };
//   int main() { return qivo::plugin::Serve(std::make_shared<MiFiltro>()); }
//
// Serve speaks the protocol of HashiCorp's go-plugin (netrpc), so the agent runs such a plugin
// exactly like a plugin written in Go.
namespace qivo::plugin {

struct ServeOptions {
  // Listen on 127.0.0.1 in the port range the agent hands over (PLUGIN_MIN_PORT to
  // PLUGIN_MAX_PORT), as plugins do on Windows, instead of on a Unix domain socket.
  bool Tcp = false;
};

// Checks that the agent started the program (the handshake cookie), listens, prints the
// handshake line on standard output, and answers the agent's calls, several at once, until the
// agent sends Control.Quit. What the plugin writes to standard error appears in the agent's
// diagnostic log. Interrupt signals are ignored, as go-plugin does: the agent decides when the
// plugin ends.
//
// Returns the exit status for main(): 0 after Control.Quit, 1 when the program was not started
// by the agent or could not listen.
int Serve(std::shared_ptr<EventPlugin> impl, ServeOptions options = {});

}  // namespace qivo::plugin
