// Whatever a plugin sends on a stream, the gob decoder gives values or an error: no crash, no
// huge allocation, no unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/gob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qivo::plugin::gob;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Decoder decoder;  // one stream: definitions carry over from message to message
  while (!bytes.empty()) {
    auto value = decoder.DecodeBuffer(bytes);
    if (!value) break;
    // What the host and the plugin library do with a value: take fields by name.
    (void)StringField(*value, "ServiceMethod");
    (void)UintField(*value, "Seq");
    (void)BytesField(*value, "Evento");
  }
  return 0;
}
