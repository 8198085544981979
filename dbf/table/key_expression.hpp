#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/code_page.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {

// The type of an index expression's result, which decides how it becomes key bytes.
enum class KeyKind { kCharacter, kInteger, kNumber, kDate, kLogical };

struct KeyValue {
  KeyKind kind = KeyKind::kCharacter;
  bool null = false;
  std::string text;    // character results, in the table's code page
  double number = 0;   // integer and number results; the Julian day of a date (0 when empty)
  bool truth = false;  // logical results
};

// One FoxPro index expression (a tag's key or FOR expression) compiled against a table's fields,
// evaluated on records held in memory with FoxPro's results byte for byte. Only the forms whose
// FoxPro results are known exactly compile: fields of types C, I, N, F, B, D and L (and T at
// midnight), `+` of character operands, UPPER, LOWER, STR, DTOS, DELETED(), the trimming functions
// as the outermost call, and logical combinations of comparisons with constants. Anything else is
// refused with the reason, so that a write never stores a key FoxPro would compute differently.
class KeyExpression {
 public:
  // `longNames` holds, per field of `header` in order, the name a database container gives it
  // (empty for free tables); expressions of tables in a container use those names.
  static Result<KeyExpression> Compile(std::string_view text, const TableHeader& header,
                                       const CodePage& codePage,
                                       const std::vector<std::string>& longNames);

  [[nodiscard]] KeyKind kind() const noexcept;
  // The length of a character result (before trimming pads it again), 0 for other kinds.
  [[nodiscard]] std::size_t width() const noexcept;
  // Whether the result depends on the record's deletion mark.
  [[nodiscard]] bool usesDeleted() const noexcept;
  // Whether a field it reads can hold NULL (its keys then need FoxPro's null byte).
  [[nodiscard]] bool nullable() const noexcept;
  // Where in the record the fields it reads begin (each once).
  [[nodiscard]] std::vector<std::uint32_t> FieldOffsets() const;
  // Whether it reads a datetime (T) field. Such keys are evaluated for midnight values only,
  // where FoxPro's key is known; writers refuse them (FoxPro rounds other times its own way).
  [[nodiscard]] bool usesDateTime() const noexcept;

  // The value for `record` (the deletion byte first). Fails for values whose FoxPro result is
  // not known exactly (a number STR cannot show in its width, a letter whose case mapping is
  // unverified) or that the record cannot give (a numeric field that holds no number).
  [[nodiscard]] Result<KeyValue> Evaluate(const std::uint8_t* record) const;

  struct Node;

 private:
  explicit KeyExpression(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

}  // namespace qivo::dbf
