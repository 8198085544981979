#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {

struct FieldSpec {
  std::string name;
  char type = 'C';
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::uint8_t flags = 0;  // kFieldNullable, kFieldBinary, kFieldAutoIncrement
  std::uint32_t nextAutoIncrement = 1;
  std::uint8_t autoIncrementStep = 1;
};

struct TableSpec {
  std::uint8_t version = 0x30;       // Visual FoxPro
  std::uint8_t codePageMark = 0x03;  // Windows-1252
  std::vector<FieldSpec> fields;
  std::uint16_t memoBlockSize = 64;
};

// The structure of an existing table, ready to create an empty one like it.
TableSpec SpecOf(const TableHeader& header);

// The bytes of an empty table: header, field list, end mark (and the backlink of a Visual FoxPro
// table), then the end-of-file byte. Checks names, widths and the version's field types.
Result<std::string> EmptyTableBytes(const TableSpec& spec);

// Creates the empty table at `path` (and its .fpt when it has memo fields). Every file is written
// under a temporary name and then given its own, so a half-written table never appears, and a
// table with memo fields never appears without its .fpt. Nothing that exists already is replaced,
// except an .fpt without its table that holds no memo (what an interrupted creation leaves).
[[nodiscard]] Status CreateTable(const std::filesystem::path& path, const TableSpec& spec);

}  // namespace qivo::dbf
