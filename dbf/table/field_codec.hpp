#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "dbf/table/code_page.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/memo_file.hpp"
#include "dbf/table/table_header.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf {

// Stores a memo in place of the one at `previous` (0 for none) and gives the block the field is to
// point to (the memo file's Write, under its lock).
using MemoWriter = std::function<Result<std::uint32_t>(std::uint32_t type, std::string_view data,
                                                       std::uint32_t previous)>;

// What storing a value changed about it.
struct Stored {
  // Characters the table's code page lacks, stored as '?' as FoxPro stores them.
  std::size_t replacedCharacters = 0;

  Stored& operator+=(const Stored& other) {
    replacedCharacters += other.replacedCharacters;
    return *this;
  }
};

// Reads and writes the fields of one record held in memory (`record` is the whole record, the
// deletion byte first).
class FieldCodec {
 public:
  FieldCodec(const TableHeader& header, const CodePage& codePage, const MemoFile* memo)
      : header_(header), codePage_(codePage), memo_(memo) {}

  [[nodiscard]] bool IsNull(const Field& field, const std::uint8_t* record) const;
  [[nodiscard]] Result<Value> Decode(const Field& field, const std::uint8_t* record) const;
  // The memo block a memo field points to (0 for none).
  [[nodiscard]] std::uint32_t MemoBlock(const Field& field, const std::uint8_t* record) const;

  // Stores `value`, converted to the field's type; fails without touching the record when the
  // value has the wrong type or does not fit.
  [[nodiscard]] Result<Stored> Encode(const Field& field, const Value& value, std::uint8_t* record,
                                      const MemoWriter& writeMemo) const;
  // The value a new record holds in a field that was not given: blanks, zero, false, an empty
  // memo; NULL for nullable fields when `nullable` is asked.
  void Blank(const Field& field, std::uint8_t* record, bool nullWhereAllowed) const;

  [[nodiscard]] const CodePage& codePage() const noexcept { return codePage_; }

 private:
  void setBit(std::uint8_t* record, int bit, bool on) const;
  [[nodiscard]] bool bit(const std::uint8_t* record, int bit) const;
  // The bytes a text or binary value is stored as in a character, varchar or memo field: text in
  // the table's code page, binary fields as given.
  // Counts into `replaced` the characters the code page lacks.
  [[nodiscard]] Result<std::string> storedBytes(const Field& field, const Value& value,
                                                std::size_t& replaced) const;

  const TableHeader& header_;
  const CodePage& codePage_;
  const MemoFile* memo_;
};

}  // namespace qivo::dbf
