// The C++ twin of go/src/qivoeventos/goplugin: the same answers for the same event types, so
// one scenario checks a plugin built with this library and one built with go-plugin.
//
// Event types: "error" fails with "rechazado: <evento>"; "dormir" sleeps <evento> ms; "estado"
// reports the configuration and the Post* counts; "stderr" writes the event to standard error;
// "ruido" writes <evento> bytes to standard output and standard error; "salir" ends the process
// in the middle of the call; "reescribe" writes every "viejo" of the document as "nuevo";
// anything else answers "<tipoProcesamiento>|<tipoEvento>|<evento>".
// Types of this plugin only, for the passes: "rechaza-post-mysql" and "rechaza-post-odbc" pass
// the event through and then reject it in PostEventoMySql or PostEventoODBC; "pasa" passes the
// event through; "pid" answers the process id; "cuelga" never answers.
// Argument "ignorar-quit": the process outlives Control.Quit; "tcp": listen on TCP.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/plugin_server.hpp"

namespace {

using qivo::base::Error;
using qivo::base::Result;
using qivo::plugin::ConfigMYSQL;
using qivo::plugin::EventPluginArgs;

class TestPlugin final : public qivo::plugin::EventPlugin {
 public:
  Result<std::string> FilterEvent(const EventPluginArgs& a) override {
    if (a.TipoEvento == "error") return Error("rechazado: " + a.Evento);
    if (a.TipoEvento == "dormir") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.Evento.c_str())));
      return a.Evento;
    }
    if (a.TipoEvento == "estado") {
      std::lock_guard lock(mutex_);
      return fmt::format("odbc={};mysql={},{},{},{},{};post={},{}", odbc_, mysql_.User, mysql_.Pswd,
                         mysql_.Host, mysql_.Port, mysql_.Name, postMySql_, postODBC_);
    }
    if (a.TipoEvento == "stderr") {
      std::fprintf(stderr, "%s\n", a.Evento.c_str());
      std::fflush(stderr);
      return a.Evento;
    }
    if (a.TipoEvento == "ruido") {
      const std::string chunk = std::string(1024, 'r') + "\n";
      for (int i = 0; i < std::atoi(a.Evento.c_str()) / static_cast<int>(chunk.size()) + 1; ++i) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fwrite(chunk.data(), 1, chunk.size(), stderr);
      }
      std::fflush(stdout);
      return a.Evento;
    }
    if (a.TipoEvento == "salir") std::_Exit(3);
    if (a.TipoEvento == "pid") return std::to_string(::getpid());
    if (a.TipoEvento == "cuelga") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (a.TipoEvento.starts_with("rechaza-post-") || a.TipoEvento == "pasa") return a.Evento;
    if (a.TipoEvento == "reescribe") {  // every "viejo" becomes "nuevo"
      std::string document = a.Evento;
      for (auto at = document.find("viejo"); at != std::string::npos; at = document.find("viejo"))
        document.replace(at, 5, "nuevo");
      return document;
    }
    return a.TipoProcesamiento + "|" + a.TipoEvento + "|" + a.Evento;
  }

  Result<std::string> PostEventoMySql(const EventPluginArgs& a) override {
    if (a.TipoEvento == "rechaza-post-mysql") return Error("rechazado tras mysql");
    return post(a, postMySql_);
  }
  Result<std::string> PostEventoODBC(const EventPluginArgs& a) override {
    if (a.TipoEvento == "rechaza-post-odbc") return Error("rechazado tras odbc");
    return post(a, postODBC_);
  }

  Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) override {
    if (config.Name == "error") return Error("configuracion mysql rechazada");
    std::lock_guard lock(mutex_);
    mysql_ = config;
    return std::string();
  }

  Result<std::string> SetConfigODBC(const std::string& dir) override {
    if (dir == "error") return Error("configuracion odbc rechazada");
    std::lock_guard lock(mutex_);
    odbc_ = dir;
    return std::string();
  }

 private:
  Result<std::string> post(const EventPluginArgs& a, int& counter) {
    if (a.TipoEvento == "error") return Error("rechazado: " + a.Evento);
    std::lock_guard lock(mutex_);
    ++counter;
    return std::string();
  }

  std::mutex mutex_;
  std::string odbc_;   // guarded by mutex_
  ConfigMYSQL mysql_;  // guarded by mutex_
  int postMySql_ = 0;  // guarded by mutex_
  int postODBC_ = 0;   // guarded by mutex_
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  qivo::plugin::ServeOptions options;
  options.Tcp = mode == "tcp";
  const int status = qivo::plugin::Serve(std::make_shared<TestPlugin>(), options);
  if (mode == "ignorar-quit") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return status;
}
