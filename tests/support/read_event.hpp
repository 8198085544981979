#pragma once

#include <gtest/gtest.h>

#include <string>

#include "location/event.hpp"

namespace qivo::testing {

// The event of a document a test wrote, read as the agent reads what enters it; a document that
// does not read fails the test.
inline location::Event ReadTestEvent(std::string document) {
  auto event = location::ReadEvent(document);
  EXPECT_TRUE(event.has_value()) << (event ? "" : event.error().message()) << "\n" << document;
  return event ? std::move(*event) : location::Event{std::move(document), {}};
}

}  // namespace qivo::testing
