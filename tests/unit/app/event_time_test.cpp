#include <gtest/gtest.h>

#include "app/pass_steps.hpp"
#include "support/time_zone.hpp"
#include "utils/time_format.hpp"

namespace qivo::app {
namespace {

// The generation time of the processed-event logs: the document's fourteen digits taken as UTC,
// or the zero time, and neither moves with the local zone.
TEST(EventTimeOf, IsTheDocumentTimeInUtcOrTheZeroTimeWhateverTheLocalZone) {
  struct Case {
    const char* time;
    const char* generado;
  };
  const Case cases[] = {
      {"20240115000500", "2024-01-15T00:05:00Z"},
      {"20240115213000", "2024-01-15T21:30:00Z"},
      {"", "0001-01-01T00:00:00Z"},
      {"202401150005", "0001-01-01T00:00:00Z"},
      {"20240230120000", "0001-01-01T00:00:00Z"},
      {"2024011500050x", "0001-01-01T00:00:00Z"},
      {"00010101000000", "0001-01-01T00:00:00Z"},
      {"00010615083000", "0001-06-15T08:30:00Z"},
      {"99991231235959", "9999-12-31T23:59:59Z"},
  };
  qivo::testing::TimeZone zone("UTC0");
  for (const char* name : {"America/Mexico_City", "Asia/Kolkata"}) {
    zone.Use(name);
    for (const auto& c : cases) {
      EXPECT_EQ(utils::Rfc3339Utc(EventTimeOf(c.time)), c.generado) << name << " " << c.time;
    }
  }
}

}  // namespace
}  // namespace qivo::app
