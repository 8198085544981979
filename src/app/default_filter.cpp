#include "app/default_filter.hpp"

#include "utils/error.hpp"

namespace qivo::app {
namespace {

class DefaultFilterEvent final : public plugin::EventPlugin {
 public:
  utils::Result<std::string> FilterEvent(const plugin::EventPluginArgs& args) override {
    return args.Evento;
  }
  utils::Result<std::string> PostEventoMySql(const plugin::EventPluginArgs&) override {
    return std::string();
  }
  utils::Result<std::string> PostEventoODBC(const plugin::EventPluginArgs&) override {
    return std::string();
  }
  utils::Result<std::string> SetConfigMySQL(const plugin::ConfigMYSQL&) override {
    return std::string();
  }
  utils::Result<std::string> SetConfigODBC(const std::string&) override { return std::string(); }
};

}  // namespace

std::shared_ptr<plugin::EventPlugin> defaultFilterEvent() {
  // Built on the first call, which C++ makes thread-safe for local statics; later calls share
  // ownership of the same object.
  static const auto instance = std::make_shared<DefaultFilterEvent>();
  return instance;
}

}  // namespace qivo::app
