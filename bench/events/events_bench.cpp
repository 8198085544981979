// Event documents parsed per second: the reader (records built) against expat alone reading the
// same bytes with no handlers, in the same run. Prints both rates and their ratio.
#include <expat.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "location/events.hpp"

namespace {

// About 2 KB with 10 actions, shaped like the desktop software's documents.
std::string MakeDocument() {
  // For i = 3 the action carries article ART0003 and existencia 97.5, and its val is the article
  // padded to 20 characters followed by "   1", 24 in all. The &amp; gives both parsers an entity
  // to resolve in each action.
  std::string document =
      R"(<event dev="CAJA-01" usr="17" time="20190831142501" loc="1" ref="V-000123" )"
      R"(type="VENTA" src="000123" version="1">)";
  for (int i = 0; i < 10; ++i) {
    const std::string article = fmt::format("ART{:04}", i);
    document += fmt::format(
        R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val="{:<20}   1"></dbf>)"
        R"(<keys numart="{}" numalm="1"></keys><flds existencia="{}.5" minimo="0" )"
        R"(ubicacion="Pasillo &amp; {}"></flds></action>)",
        article, article, 100 - i, i);
  }
  document += "</event>";
  return document;
}

// The clock is checked only between batches of 256, which keeps its cost out of the rate. The last
// batch may run past the budget, so the division uses the time really elapsed: 25600 documents in
// 3.01 s give about 8505 per second.
template <class Parse>
double PerSecond(const std::string& document, Parse&& parse) {
  using Clock = std::chrono::steady_clock;
  const auto budget = std::chrono::seconds(3);
  const auto start = Clock::now();
  long count = 0;
  while (Clock::now() - start < budget) {
    for (int i = 0; i < 256; ++i) parse(document);
    count += 256;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(count) / seconds;
}

}  // namespace

int main() {
  const std::string document = MakeDocument();
  // A reader that rejected the document or lost actions would still yield a rate, so the result is
  // checked once before timing.
  if (auto check = qivo::location::ParseEvent(document); !check || check->Actions.size() != 10) {
    std::fprintf(stderr, "the benchmark document does not read\n");
    return 1;
  }
  // Volatile makes each write count as an effect, so the compiler has to keep them.
  volatile size_t sink = 0;
  // An expat parser takes one document, hence a new one per pass, its creation and release being
  // part of the baseline. The final argument 1 marks the text as complete.
  const double expatAlone = PerSecond(document, [&](const std::string& text) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
      std::abort();
    }
    XML_ParserFree(parser);
    sink = sink + 1;
  });
  // Building the records and destroying them at the end of each pass both fall within the measured
  // time.
  const double reader = PerSecond(document, [&](const std::string& text) {
    auto event = qivo::location::ParseEvent(text);
    if (!event) std::abort();
    sink = sink + event->Actions.size();
  });
  std::printf("document: %zu bytes, 10 actions\n", document.size());
  std::printf("expat alone (baseline): %.0f documents/s\n", expatAlone);
  std::printf("ParseEvent:             %.0f documents/s\n", reader);
  std::printf("ratio reader/baseline:  %.2f\n", reader / expatAlone);
  return 0;
}
