// An example event plugin built with the C++ plugin library: it sets one attribute of every
// event document to a fixed value before the agent applies it, for instance to stamp the
// machine ("dev") of events that a central office re-sends in a branch's name.
//
// Configuration, from the environment the agent gives its plugins:
//   EJEMPLO_ATRIBUTO  the attribute of the root <event> element to set (e.g. "dev")
//   EJEMPLO_VALOR     its new value
// Without EJEMPLO_ATRIBUTO events pass unchanged. Every call is logged on standard error,
// which the agent relays into its "plugin" diagnostic log.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "plugin/plugin_server.hpp"
#include "utils/markup.hpp"

namespace {

using qivo::base::Error;
using qivo::base::Result;
using qivo::plugin::ConfigMYSQL;
using qivo::plugin::EventPluginArgs;

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

// Sets `name` to `value` on the first <event> start tag of `document`, adding the attribute when
// the tag lacks it. Quoted attribute values are skipped as a whole, so a '>' inside one does not
// end the tag.
Result<std::string> SetEventAttribute(const std::string& document, std::string_view name,
                                      std::string_view value) {
  std::size_t tag = document.find("<event");
  while (tag != std::string::npos &&
         (tag + 6 >= document.size() || !IsNameEnd(document[tag + 6]))) {
    tag = document.find("<event", tag + 1);
  }
  if (tag == std::string::npos) return Error("el evento no tiene elemento event");
  std::size_t i = tag + 6;
  while (i < document.size() && document[i] != '>' && document[i] != '/') {
    if (document[i] == ' ' || document[i] == '\t' || document[i] == '\r' || document[i] == '\n') {
      ++i;
      continue;
    }
    const std::size_t nameStart = i;
    while (i < document.size() && document[i] != '=' && !IsNameEnd(document[i])) ++i;
    const std::string_view attribute(document.data() + nameStart, i - nameStart);
    while (i < document.size() && document[i] != '"' && document[i] != '\'') ++i;
    if (i >= document.size()) break;
    const char quote = document[i];
    const std::size_t valueStart = i + 1;
    const std::size_t valueEnd = document.find(quote, valueStart);
    if (valueEnd == std::string::npos) break;
    if (attribute == name) {
      return document.substr(0, valueStart) + qivo::utils::EscapeMarkup(value) +
             document.substr(valueEnd);
    }
    i = valueEnd + 1;
  }
  if (i >= document.size()) return Error("el elemento event esta incompleto");
  return document.substr(0, i) + " " + std::string(name) + "=\"" +
         qivo::utils::EscapeMarkup(value) + "\"" + document.substr(i);
}

void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

class EjemploPlugin final : public qivo::plugin::EventPlugin {
 public:
  EjemploPlugin() {
    const char* attribute = std::getenv("EJEMPLO_ATRIBUTO");
    const char* value = std::getenv("EJEMPLO_VALOR");
    attribute_ = attribute != nullptr ? attribute : "";
    value_ = value != nullptr ? value : "";
  }

  Result<std::string> FilterEvent(const EventPluginArgs& args) override {
    if (attribute_.empty()) return args.Evento;
    auto rewritten = SetEventAttribute(args.Evento, attribute_, value_);
    if (!rewritten) Log("[WARN] evento " + args.TipoEvento + ": " + rewritten.error().message());
    return rewritten;
  }

  Result<std::string> PostEventoMySql(const EventPluginArgs& args) override {
    Log("evento " + args.TipoEvento + " (" + args.TipoProcesamiento + ") aplicado en MySQL");
    return std::string();
  }

  Result<std::string> PostEventoODBC(const EventPluginArgs& args) override {
    Log("evento " + args.TipoEvento + " (" + args.TipoProcesamiento + ") aplicado en DBF");
    return std::string();
  }

  Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) override {
    // The password stays out of the log.
    Log("base de datos " + config.Name + " en " + config.Host + ":" + config.Port);
    return std::string();
  }

  Result<std::string> SetConfigODBC(const std::string& dirDBF) override {
    Log("carpeta DBF " + dirDBF);
    return std::string();
  }

 private:
  std::string attribute_;
  std::string value_;
};

}  // namespace

int main() { return qivo::plugin::Serve(std::make_shared<EjemploPlugin>()); }
