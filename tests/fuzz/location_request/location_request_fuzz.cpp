// A registration body as anyone may post it: reading it and showing it on the console must never
// crash, and the console form of a readable body must never read back to its api key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/location_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string shown = qivo::server::MaskApiKeys(body);
  auto request = qivo::server::ParseLocationRequest(body);
  (void)qivo::server::ApiKeyValidAddress(request ? request->ApiHost : std::string(body));
  if (!request || request->ApiKey.empty()) return 0;
  // Where the hidden form still reads, its api key is asterisks only.
  auto again = qivo::server::ParseLocationRequest(shown);
  if (again && again->ApiKey.find_first_not_of('*') != std::string::npos) std::abort();
  return 0;
}
