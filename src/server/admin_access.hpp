#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"
#include "utils/error.hpp"

namespace qivo::server {

// The environment variable that lists, besides loopback, the clients allowed to register, change
// and remove locations: addresses or networks separated by commas or blanks, such as
// "192.168.1.20, 10.0.0.0/8, fd00::/8".
inline constexpr const char* kAdminFromVariable = "QIVOSYNC_ADMIN_FROM";

// Which clients may administer the locations. Loopback (127.0.0.0/8 and ::1) always may: the
// api-key check of a registration goes to whatever host the request names, so a client on the
// network must not be able to register a location against a server of its own.
class AdminAccess {
 public:
  AdminAccess();  // loopback only

  // Loopback and the addresses and networks of `setting`; an error names the first entry that is
  // not an IPv4 or IPv6 address with an optional prefix length.
  [[nodiscard]] static utils::Result<AdminAccess> Parse(std::string_view setting);

  // `address` as the server reports a client: IPv4, IPv6, or IPv4 mapped into IPv6.
  [[nodiscard]] bool Allows(std::string_view address) const;

 private:
  struct Network {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as an IPv4-mapped IPv6 address
    int prefix = 128;
  };
  std::vector<Network> networks_;
};

// Whether `text` is an IPv4 address (four decimal parts) or an IPv6 address, without brackets.
[[nodiscard]] bool IsIpAddress(std::string_view text);

// The access of this process, read from the environment once; a setting that does not read is
// logged and loopback alone is allowed.
const AdminAccess& AdminFrom();

}  // namespace qivo::server
