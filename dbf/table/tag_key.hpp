#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/code_page.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/key_expression.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {

// Tag options this writer knows; any other bit (FoxPro 9's binary indexes among them) is refused.
inline constexpr std::uint8_t kTagNullable = 0x02;
inline constexpr std::uint8_t kKnownTagOptions =
    kTagUnique | kTagNullable | kTagCandidate | kTagHasFor | kTagCompact | kTagCompound;

// The key a tag holds for a record, computed as FoxPro computes it: the key expression's value
// converted to bytes (text as stored, numbers and dates as ordered doubles, integers with the
// sign bit flipped, logicals 'T'/'F'), behind a 0x80 byte in nullable tags, where NULL is a key
// of zero bytes; and whether the FOR expression admits the record at all.
class TagKey {
 public:
  // Fails with kind kNotSupported, naming the reason, for a tag whose keys this code cannot
  // compute exactly: another collation, unknown options, an unsupported expression or a key
  // whose length differs from the tag's.
  static Result<TagKey> Compile(const CdxTag& tag, const TableHeader& header,
                                const CodePage& codePage,
                                const std::vector<std::string>& longNames);

  [[nodiscard]] const CdxTag& tag() const noexcept { return tag_; }
  // The byte dropped from the end of stored keys: blank for character keys, zero otherwise.
  [[nodiscard]] char pad() const noexcept { return pad_; }
  // Whether the key or FOR expression reads the deletion mark (deleting changes such tags).
  [[nodiscard]] bool usesDeleted() const noexcept { return usesDeleted_; }

  // Where in the record the fields its key and FOR expressions read begin.
  [[nodiscard]] std::vector<std::uint32_t> FieldOffsets() const;

  // Why this tag's keys may be read but not written: a datetime key, whose FoxPro rounding of
  // times of day is not reproduced.
  [[nodiscard]] Status Writable() const;

  // The record's key, or nothing when the FOR expression leaves the record out.
  [[nodiscard]] Result<std::optional<std::string>> KeyOf(const std::uint8_t* record) const;

 private:
  TagKey(CdxTag tag, KeyExpression key, std::optional<KeyExpression> filter);

  CdxTag tag_;
  KeyExpression key_;
  std::optional<KeyExpression> filter_;
  bool nullable_ = false;
  char pad_ = ' ';
  bool usesDeleted_ = false;
};

}  // namespace qivo::dbf
