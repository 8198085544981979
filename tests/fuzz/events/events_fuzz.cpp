// The event reader on arbitrary bytes: it must never crash, and whatever it accepts must write
// back into a document that reads into the same records (written again, the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "location/events.hpp"
#include "location/trelvos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto event = qivo::location::ParseEvent(document);
  if (!event) return 0;
  auto written = qivo::location::WriteEvent(*event);
  if (!written) std::abort();  // names read from a document are always writable
  auto reread = qivo::location::ParseEvent(*written);
  if (!reread) std::abort();
  auto rewritten = qivo::location::WriteEvent(*reread);
  if (!rewritten || *rewritten != *written) std::abort();
  // What the sending pass does with an accepted document.
  (void)qivo::location::MakeEventPOST({std::string(document), std::move(*event)});
  return 0;
}
