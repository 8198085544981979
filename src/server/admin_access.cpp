/*
 * Decides whether a client address may administer, by comparing it with a list of networks. Both
 * the setting's entries and the client addresses pass through ReadAddress, which gives 16 bytes
 * whatever the family, so a single bit comparison in Within serves IPv4 and IPv6. Parse starts
 * from the loopback networks of the constructor and appends to them. AdminFrom does this once from
 * the environment and keeps the result for the process.
 */
#include "server/admin_access.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "utils/log.hpp"

namespace qivo::server {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// Exactly four decimal parts of 0 to 255 without leading zeros. Read here rather than by the
// system: Windows also takes the old shorthand forms ("192.168.1" as 192.168.0.1), which would
// let a typing mistake in the setting open the administration routes to another address.
std::optional<std::array<std::uint8_t, 4>> ReadIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // A dot must follow the first three parts and none may follow the fourth: "1.2.3" fails at its
    // third part, "1.2.3.4.5" at its fourth.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    // Three digits at most also keep value within 999, so the int cannot overflow before the range
    // test.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return std::nullopt;
    }
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return bytes;
}

// The address as 16 bytes (IPv4 mapped into IPv6) and whether it was IPv4. IPv6 goes through
// Asio, but only text made of hexadecimal digits, colons and dots reaches it: a scope ("%eth0")
// names no address here.
std::optional<std::pair<Bytes, bool>> ReadAddress(std::string_view text) {
  if (const auto v4 = ReadIpv4(text)) {
    Bytes bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    for (int i = 0; i < 4; ++i) bytes[12 + i] = (*v4)[i];
    return std::pair{bytes, true};
  }
  if (text.find(':') == std::string_view::npos ||
      text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return std::nullopt;
  }
  boost::system::error_code failed;
  const auto v6 = boost::asio::ip::make_address_v6(std::string(text), failed);
  if (failed) return std::nullopt;
  return std::pair{Bytes(v6.to_bytes()), false};
}

bool Within(const Bytes& address, const Bytes& network, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    const int mask = 0x80 >> (bit % 8);
    if ((address[byte] & mask) != (network[byte] & mask)) return false;
  }
  return true;
}

}  // namespace

AdminAccess::AdminAccess() {
  Network v4;  // 127.0.0.0/8, mapped
  v4.bytes[10] = 0xff;
  v4.bytes[11] = 0xff;
  v4.bytes[12] = 127;
  // The 96 bits of the mapping come before the 8 of the IPv4 network.
  v4.prefix = 96 + 8;
  Network v6;  // ::1
  v6.bytes[15] = 1;
  networks_ = {v4, v6};
}

utils::Result<AdminAccess> AdminAccess::Parse(std::string_view setting) {
  AdminAccess access;  // loopback, always allowed, then the setting's entries
  std::size_t at = 0;
  while (at < setting.size()) {
    const std::size_t end = setting.find_first_of(", \t", at);
    const std::string_view entry =
        setting.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? setting.size() : end + 1;
    // Two separators in a row, as in ", ", leave an empty entry between them.
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const auto address = ReadAddress(entry.substr(0, slash));
    int prefix = -1;
    if (address) {
      const int width = address->second ? 32 : 128;
      prefix = width;
      if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // An overflowing number is read to its end and leaves prefix at the full width, so only ec
        // reveals it; ptr catches trailing text such as "8x", and the sign test catches "-1".
        if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty() ||
            prefix < 0 || prefix > width) {
          prefix = -1;
        }
      }
      // IPv4 lengths move behind the mapping: /8 becomes 104. Even /0 becomes 96, which still
      // demands the mapping bytes and so admits IPv4 alone.
      if (address->second && prefix >= 0) prefix += 96;
    }
    if (!address || prefix < 0) {
      // One bad entry fails the whole setting; the entries already read are dropped with it.
      return utils::Error(fmt::format(
          "{}: \"{}\" no es una direccion IPv4 o IPv6 con una longitud de prefijo opcional",
          kAdminFromVariable, entry));
    }
    access.networks_.push_back({address->first, prefix});
  }
  return access;
}

bool AdminAccess::Allows(std::string_view address) const {
  const auto read = ReadAddress(address);
  if (!read) return false;
  for (const Network& network : networks_) {
    if (Within(read->first, network.bytes, network.prefix)) return true;
  }
  return false;
}

bool IsIpAddress(std::string_view text) { return ReadAddress(text).has_value(); }

const AdminAccess& AdminFrom() {
  // Initialised on the first call, once even with several threads; later changes of the variable
  // have no effect.
  static const AdminAccess access = [] {
    const char* setting = std::getenv(kAdminFromVariable);
    if (setting == nullptr) return AdminAccess();
    auto parsed = AdminAccess::Parse(setting);
    if (!parsed) {
      utils::CtlError(parsed.error(), "qivo::server.AdminFrom");
      return AdminAccess();
    }
    return std::move(*parsed);
  }();
  return access;
}

}  // namespace qivo::server
