/*
 * Turns a connection text into a ConnectionConfig and builds such texts from their parts.
 * ParseConnectionText cuts from the outside in: the last '/' splits off database and options, then
 * the last '@' separates account from address. parseOptions and parseAddress fill the same config,
 * whose defaults stand for whatever the text leaves out. The first part that does not fit ends the
 * parsing with an error, and no partial config is returned.
 */
#include "sql/mysql/connection_text.hpp"

#include <charconv>

namespace qivo::mysql {
namespace {

utils::Error invalid(std::string_view why) {
  return utils::Error("mysql: texto de conexion invalido: " + std::string(why));
}

// "host:port", "[v6]:port" or a bare host.
utils::Status parseAddress(std::string_view address, ConnectionConfig& config) {
  std::string_view host = address;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:3307"
  // gives host "::1" and port "3307".
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return invalid("falta ']' en la direccion");
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid("direccion mal formada");
      port = rest.substr(1);
    }
  } else if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host.empty()) return invalid("falta el servidor");
  config.host = std::string(host);
  // Both "db" and "db:" leave the port empty and keep the default 3306.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "33x6" would read as 33
    // without the check on end. A number too large for the type is reported in ec.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return invalid("puerto no valido: " + std::string(port));
    }
    config.port = value;
  }
  return {};
}

utils::Status parseOptions(std::string_view options, ConnectionConfig& config) {
  while (!options.empty()) {
    const auto amp = options.find('&');
    // Without a further '&', amp is npos and substr takes all that remains. Empty pieces, as in
    // "a=1&&b=2", are skipped; a repeated name overwrites the earlier value.
    const std::string_view option = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    if (option.empty()) continue;
    const auto eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    if (name == "charset") {
      config.charset = std::string(value);
    } else if (name == "readTimeout") {
      unsigned seconds = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // Only whole digits pass: "30s" is refused, and so is 0, which in the config means that no
      // value was given.
      if (ec != std::errc() || end != value.data() + value.size() || seconds == 0) {
        return invalid("readTimeout no valido: " + std::string(value));
      }
      config.readTimeout = seconds;
    } else if (name == "autocommit") {
      if (value != "0" && value != "1")
        return invalid("autocommit no valido: " + std::string(value));
      config.autocommit = value == "1";
    } else {
      return invalid("opcion desconocida: " + std::string(name));
    }
  }
  return {};
}

}  // namespace

utils::Result<ConnectionConfig> ParseConnectionText(std::string_view text) {
  ConnectionConfig config;
  // The database part starts after the last '/': user and password may hold anything before it
  // but the address, which is the only part in parentheses.
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return invalid("falta '/' antes de la base de datos");
  std::string_view head = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);

  const auto question = tail.find('?');
  config.database = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) {
    if (auto parsed = parseOptions(tail.substr(question + 1), config); !parsed) {
      return parsed.error();
    }
  }

  // In "ana:p@ss:1@tcp(db:3306)/shop" the last '@' ends the account "ana:p@ss:1", whose first ':'
  // gives user "ana" and password "p@ss:1". Without an '@', user and password stay empty and the
  // whole head is the address.
  const auto at = head.rfind('@');
  std::string_view account = at == std::string_view::npos ? std::string_view() : head.substr(0, at);
  std::string_view address = at == std::string_view::npos ? head : head.substr(at + 1);
  const auto colon = account.find(':');
  config.user = std::string(account.substr(0, colon));
  if (colon != std::string_view::npos) config.password = std::string(account.substr(colon + 1));

  constexpr std::string_view kTcp = "tcp(";
  if (!address.starts_with(kTcp) || !address.ends_with(')')) {
    return invalid("la direccion debe ser tcp(servidor:puerto)");
  }
  // For "tcp(db:3306)", 12 characters long, this takes 12 - 4 - 1 = 7 from position 4: "db:3306".
  // The check above ensures at least "tcp()", so the length cannot wrap below zero.
  address = address.substr(kTcp.size(), address.size() - kTcp.size() - 1);
  if (auto parsed = parseAddress(address, config); !parsed) return parsed.error();
  return config;
}

// The text already carries one option, so a caller adds more with '&', as OpenIntakeMYSQL does.
std::string ConnectionText(std::string_view user, std::string_view pswd, std::string_view host,
                           std::string_view port, std::string_view dbname) {
  std::string text;
  text.append(user).append(":").append(pswd).append("@tcp(").append(host).append(":");
  text.append(port).append(")/").append(dbname).append("?charset=utf8");
  return text;
}

}  // namespace qivo::mysql
