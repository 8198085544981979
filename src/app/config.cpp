/*
 * Loads the JSON settings, keeps them as a tree that can be edited, and hands out a typed copy
 * decoded from it. Opening writes a default document when the path does not exist, then reads and
 * decodes what is on disk before publishing both forms. A later edit takes separate steps:
 * replacing the location list changes only the tree, writing saves it, and refreshing decodes it
 * into the copy that readers receive. The tree and the published pair have a mutex each, and
 * refreshing takes the outer one first.
 */
#include "app/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/files.hpp"
#include "utils/json.hpp"
#include "utils/log.hpp"

namespace qivo::app {
namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter keeps bytes above 127 from reaching std::tolower as negative
  // values, which would be undefined behaviour.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Lower-cases the keys of every object that is not inside a list, the way the settings tree
// matches keys. Where two keys differ only by case, the later one in byte order wins.
nlohmann::json NormaliseKeys(const nlohmann::json& value) {
  // Lists come back unchanged, so the entries of 'cias' keep the letter case of their keys and
  // have to be looked up through Member.
  if (!value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : value.items()) out[Lower(key)] = NormaliseKeys(member);
  return out;
}

// Finds a member by name without regard to case.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  // The name must be given in lower case, since only the stored key is lowered. The result points
  // into the object and is good only while that object is left unchanged.
  if (!object.is_object()) return nullptr;
  for (const auto& [key, member] : object.items()) {
    if (Lower(key) == name) return &member;
  }
  return nullptr;
}

// Weak reading of a text setting: numbers and booleans become their text, null or a missing
// key the empty text; a list or an object cannot become text.
utils::Result<std::string> Text(const nlohmann::json* value, std::string_view path) {
  if (value == nullptr || value->is_null()) return std::string();
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return std::string(value->get<bool>() ? "true" : "false");
  // A port written without quotes, such as 48802, is read as the text "48802".
  if (value->is_number()) return utils::EncodeJson(*value);
  return utils::Error("config.json: el valor de '" + std::string(path) +
                      "' no se puede leer como texto: " + utils::EncodeJson(*value));
}

}  // namespace

ConfigStore::ConfigStore(std::filesystem::path file, nlohmann::json tree)
    : file_(std::move(file)), tree_(std::move(tree)) {}

utils::Result<std::unique_ptr<ConfigStore>> ConfigStore::Read(const std::filesystem::path& file) {
  auto content = platform::ReadWholeFile(file);
  if (!content) return content.error();
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  nlohmann::json tree = nlohmann::json::parse(*content, nullptr, false);
  if (tree.is_discarded()) {
    return utils::Error("config.json no es un documento JSON valido: " + file.string());
  }
  if (!tree.is_object()) {
    return utils::Error("config.json debe contener un objeto JSON: " + file.string());
  }
  return std::unique_ptr<ConfigStore>(new ConfigStore(file, NormaliseKeys(tree)));
}

std::unique_ptr<ConfigStore> ConfigStore::WithDefaults(const std::filesystem::path& file,
                                                       const std::string& mysqlPassword) {
  // The keys are written in lower case because this tree does not pass through NormaliseKeys.
  nlohmann::json tree = {
      {"cias", nlohmann::json::array()},
      {"mysql",
       {{"host", "localhost"}, {"port", "48803"}, {"user", "sync"}, {"pswd", mysqlPassword}}},
      {"portsrv", "48802"},
  };
  return std::unique_ptr<ConfigStore>(new ConfigStore(file, std::move(tree)));
}

utils::Result<config> ConfigStore::Decode() const {
  // The lock covers the whole decoding, so all fields come from one state of the tree.
  std::lock_guard lock(mutex_);
  config out;
  // Stores the text or passes the error on, so decoding stops at the first setting that cannot be
  // read.
  auto assign = [](std::string& target, utils::Result<std::string> value) -> utils::Status {
    if (!value) return value.error();
    target = std::move(*value);
    return {};
  };
  if (auto s = assign(out.PortSrv, Text(Member(tree_, "portsrv"), "portsrv")); !s) return s.error();
  // A missing or null section leaves its fields as config initialises them; another type that is
  // not an object is an error.
  if (const nlohmann::json* mysql = Member(tree_, "mysql"); mysql != nullptr && !mysql->is_null()) {
    if (!mysql->is_object()) return utils::Error("config.json: 'mysql' debe ser un objeto");
    const std::pair<std::string*, const char*> fields[] = {{&out.MySql.Host, "host"},
                                                           {&out.MySql.Port, "port"},
                                                           {&out.MySql.User, "user"},
                                                           {&out.MySql.Pswd, "pswd"}};
    for (const auto& [target, name] : fields) {
      if (auto s = assign(*target, Text(Member(*mysql, name), std::string("mysql.") + name)); !s) {
        return s.error();
      }
    }
  }
  const nlohmann::json* cias = Member(tree_, "cias");
  // No list means no locations, so a document holding only connection settings still decodes.
  if (cias == nullptr || cias->is_null()) return out;
  if (!cias->is_array()) return utils::Error("config.json: 'cias' debe ser una lista");
  for (const auto& entry : *cias) {
    if (!entry.is_object())
      return utils::Error("config.json: cada entrada de 'cias' debe ser un objeto");
    CIA cia;
    const std::pair<std::string*, const char*> fields[] = {{&cia.Name, "name"},
                                                           {&cia.DirDBF, "dirdbf"},
                                                           {&cia.ApiHost, "apihost"},
                                                           {&cia.ApiKey, "apikey"},
                                                           {&cia.Plugin, "plugin"}};
    for (const auto& [target, name] : fields) {
      if (auto s = assign(*target, Text(Member(entry, name), std::string("cias.") + name)); !s) {
        return s.error();
      }
    }
    out.CIAS.push_back(std::move(cia));
  }
  return out;
}

// Returns a copy made under the lock, which stays usable while another thread replaces the list. A
// missing list and one of the wrong type both read as empty here; CiasForChange tells them apart.
nlohmann::json ConfigStore::Cias() const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* cias = Member(tree_, "cias");
  if (cias == nullptr || !cias->is_array()) return nlohmann::json::array();
  return *cias;
}

// Stricter than Cias: a caller about to edit the list gets an error when it is missing or not an
// array, instead of an empty list that could then be stored over what the document holds.
utils::Result<nlohmann::json> ConfigStore::CiasForChange() const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* cias = Member(tree_, "cias");
  if (cias == nullptr) {
    return utils::Error("config.json no tiene la lista de ubicaciones 'cias': " + file_.string());
  }
  if (!cias->is_array()) {
    return utils::Error("config.json: 'cias' debe ser una lista, se encontro " +
                        std::string(cias->type_name()) + ": " + file_.string());
  }
  return *cias;
}

// Changes the tree in memory only. The file follows with Write, and the decoded copy with
// Configuration::Refresh, which is also where a list of the wrong shape is reported.
void ConfigStore::SetCias(nlohmann::json cias) {
  std::lock_guard lock(mutex_);
  tree_["cias"] = std::move(cias);
}

utils::Status ConfigStore::Write() const {
  std::string bytes;
  {
    // Only the encoding needs the lock; the file is replaced after its release, so readers of the
    // tree do not wait for the disk.
    std::lock_guard lock(mutex_);
    bytes = utils::EncodeJson(tree_, utils::JsonLayout::Indented);
  }
  return platform::ReplaceFileAtomically(file_, bytes, kConfigFileMode);
}

// A value that cannot become text, such as a list, gives the same empty result as a missing key.
std::string EntryApiKey(const nlohmann::json& entry) {
  auto key = Text(Member(entry, "apikey"), "cias.apikey");
  return key ? *key : std::string();
}

Configuration::Configuration(std::filesystem::path file) : file_(std::move(file)) {}

utils::Status Configuration::Open() {
  // Defaults are written only when nothing exists at the path, so a document that fails to parse
  // is reported below and not replaced.
  if (!std::filesystem::exists(file_)) {
    const char* password = std::getenv(kMysqlPasswordVariable);
    // The packaged service starts with the variable present but empty until the administrator
    // sets it: both deserve the warning.
    if (password == nullptr || *password == '\0') {
      utils::CtlError(
          utils::Error(std::string("Advertencia: la variable ") + kMysqlPasswordVariable +
                       " no esta definida o esta vacia; config.json se crea con la "
                       "contrasena de MySQL vacia"),
          "qivo::app.OpenConfig");
    }
    // The password may be null here, and a std::string must not be built from a null pointer.
    const auto defaults = ConfigStore::WithDefaults(file_, password != nullptr ? password : "");
    if (auto written = defaults->Write(); !written) {
      utils::CtlError(written.error(), "qivo::app.OpenConfig");
      return written.error();
    }
  }
  // A document just created is read back as well, so both kinds of start pass the same parsing and
  // checks.
  auto read = ConfigStore::Read(file_);
  if (!read) {
    utils::CtlError(read.error(), "qivo::app.OpenConfig");
    return read.error();
  }
  auto decoded = (*read)->Decode();
  if (!decoded) {
    utils::CtlError(decoded.error(), "qivo::app.OpenConfig");
    return decoded.error();
  }
  {
    // Both forms are replaced under one lock, after reading and decoding have succeeded; a failed
    // Open leaves the earlier pair in place.
    std::lock_guard lock(mutex_);
    store_ = std::move(*read);
    current_ = std::move(*decoded);
  }
  return {};
}

// Hands out a copy, so a later Refresh does not alter settings a caller is already using.
config Configuration::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// Ownership stays here, and the lock covers only reading the pointer. It is null until an Open
// succeeds, and another successful Open destroys the store it refers to.
ConfigStore* Configuration::Store() const {
  std::lock_guard lock(mutex_);
  return store_.get();
}

utils::Status Configuration::Refresh() {
  std::lock_guard lock(mutex_);
  if (!store_) return utils::Error("la configuracion no ha sido abierta");
  // Decode takes the store's own mutex while this one is held, so code holding the store's mutex
  // must not call into this class. If decoding fails, the previous settings stay current.
  auto decoded = store_->Decode();
  if (!decoded) {
    utils::CtlError(decoded.error(), "qivo::app.RefreshConfig");
    return decoded.error();
  }
  current_ = std::move(*decoded);
  return {};
}

}  // namespace qivo::app
