#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf {

struct CdxTagSpec {
  std::string name;        // up to 10 characters
  std::string expression;  // the key expression as FoxPro stores it ("numart")
  std::uint16_t keyLength = 0;
  char pad = ' ';  // the byte short keys are filled with: blank for character keys
  std::uint8_t options = kTagCompact | kTagCompound;
  std::vector<CdxEntry> entries;   // any order; every key exactly keyLength bytes
  std::string forExpression = {};  // records it leaves out have no entry
};

// Writes a new compound index holding `tags`, built whole from their keys in FoxPro's compact
// layout (the way REINDEX leaves a .cdx). Used to give test and benchmark tables an index; the
// driver itself does not write indexes.
// The same index as the bytes of a whole file (its update counter 0).
[[nodiscard]] Result<std::string> CdxImage(const std::vector<CdxTagSpec>& tags);

[[nodiscard]] Status WriteCdx(const std::filesystem::path& path,
                              const std::vector<CdxTagSpec>& tags);

}  // namespace qivo::dbf
