#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qivo::platform {

struct ServiceIdentity {
  std::string name;         // "QIVOSYNC"
  std::string displayName;  // "Qivo Sync"
  std::string description;  // "Servidor Qivo SYNC"
};

// Where the service runs and what it may write: the one description from which the `install`
// verb and the Debian package both make the unit file, so the two cannot disagree.
struct ServiceUnit {
  std::filesystem::path executable;  // full path; its folder is the working folder
  // Folders the service writes its own files in (configuration, logs, status). The sandbox
  // keeps every other place read-only, except the DBF folders (kDefaultDbfFolders and drop-ins).
  std::vector<std::filesystem::path> writableFolders;
};

// Where the locations' DBF folders are expected: /srv holds the data a machine serves to
// others, as these tables are served to the desktop software. The unit lets the service write
// there when it exists; other folders are added by the administrator with a drop-in.
inline constexpr std::string_view kDefaultDbfFolders = "/srv";

// The unit file of the service. Paths are quoted and their '%' escaped so that no path can
// change what the unit says; a relative path, or one holding a control character (a line break
// would start a directive of its own), a quote or a backslash (systemd runs no such program),
// is refused.
[[nodiscard]] base::Result<std::string> UnitFileText(const ServiceIdentity& identity,
                                                     const ServiceUnit& unit);

// Where the service's settings are kept (the first-run MySQL password), readable by root only.
std::filesystem::path ServiceEnvironmentFile();

// The first content of that file: the MySQL password when one is given, else an empty one to
// be filled in by the administrator.
std::string EnvironmentFileText(const std::optional<std::string>& mysqlPassword);

}  // namespace qivo::platform
