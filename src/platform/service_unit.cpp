#include "platform/service_unit.hpp"

#include <algorithm>

namespace qivo::platform {
namespace {

// systemd refuses a program path holding a control character, a quote or a backslash
// ("Executable name contains special characters"); in a path setting a line break would also
// start a directive of its own. Such paths are refused for every setting.
bool HoldsUnsafeCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\';
  });
}

// systemd expands '%' specifiers in every path setting; "%%" is a plain '%'.
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// `text` between double quotes, with a backslash before each of `special`.
std::string DoubleQuoted(std::string_view text, std::string_view special) {
  std::string out = "\"";
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "\"";
}

// One word of a setting that takes a list (ExecStart, ReadWritePaths), so a space in a path
// stays in the path.
std::string QuotedWord(const std::filesystem::path& path) {
  return "\"" + EscapeSpecifiers(path.string()) + "\"";
}

base::Status CheckPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || HoldsUnsafeCharacter(path.string())) {
    return base::Error("the service cannot use the path " + path.string() +
                       ": it must be absolute and hold no control character, quote or backslash");
  }
  return {};
}

}  // namespace

base::Result<std::string> UnitFileText(const ServiceIdentity& identity, const ServiceUnit& unit) {
  if (auto s = CheckPath(unit.executable); !s) return s.error();
  std::string writable;
  for (const auto& folder : unit.writableFolders) {
    if (auto s = CheckPath(folder); !s) return s.error();
    writable += (writable.empty() ? "" : " ") + QuotedWord(folder);
  }
  std::string text = "# " + identity.displayName + "\n";
  text += "[Unit]\n";
  text += "Description=" + identity.description + "\n";
  text += "After=network-online.target mariadb.service mysql.service\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "ExecStart=" + QuotedWord(unit.executable) + "\n";
  text += "WorkingDirectory=" + EscapeSpecifiers(unit.executable.parent_path().string()) + "\n";
  text += "EnvironmentFile=-" + ServiceEnvironmentFile().string() + "\n";
  text += "SyslogIdentifier=" + identity.name + "\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=10\n";
  text += "TimeoutStopSec=30\n";
  // systemd's default of 1,024 open files is below what the HTTP server's connections, the
  // locations' MySQL connections, DBF files and plugins may need together.
  text += "LimitNOFILE=65536\n";
  text +=
      "# The agent writes its own files and the locations' DBF folders; the rest of the system is\n"
      "# read-only to it. A DBF folder outside " +
      std::string(kDefaultDbfFolders) + " is added with a drop-in (systemctl edit " +
      identity.name +
      "):\n"
      "#   [Service]\n"
      "#   ReadWritePaths=/path/of/the/dbf/folder\n";
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  text += "PrivateTmp=yes\n";
  if (!writable.empty()) text += "ReadWritePaths=" + writable + "\n";
  // '-': a machine without the folder still starts the service.
  text += "ReadWritePaths=-" + std::string(kDefaultDbfFolders) + "\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::filesystem::path ServiceEnvironmentFile() { return "/etc/qivosync/environment"; }

std::string EnvironmentFileText(const std::optional<std::string>& mysqlPassword) {
  // Double quotes keep a password's spaces, '#' and line breaks inside the value; systemd
  // reads '"', '\\', '$' and '`' after a backslash as themselves.
  std::string value;
  if (mysqlPassword && !mysqlPassword->empty()) value = DoubleQuoted(*mysqlPassword, "\"\\$`");
  return "# Settings of the Qivo Sync service; readable by root only.\n"
         "# The MySQL password that the first run writes into config.json.\n"
         "QIVOSYNC_MYSQL_PSWD=" +
         value + "\n";
}

}  // namespace qivo::platform
