/*
 * Turns a tag's expressions into something that yields the index key of a raw record. Compile
 * refuses a tag whose keys can't be reproduced byte for byte, including one whose computed length
 * differs from the stored one. KeyOf then runs the filter, evaluates the key expression, and
 * encodes the value at the tag's fixed length. Writable is a separate question, so a tag with
 * datetime keys can compile and still be refused for writing.
 */
#include "dbf/table/tag_key.hpp"

#include <algorithm>

namespace qivo::dbf {
namespace {

Error refused(const CdxTag& tag, const std::string& why) {
  return {ErrorKind::kNotSupported, "tag " + tag.name + ": " + why};
}

// Bytes the value takes in a key, without the leading byte of a nullable tag.
std::size_t valueLength(const KeyExpression& key) {
  switch (key.kind()) {
    case KeyKind::kCharacter:
      return key.width();
    case KeyKind::kInteger:
      return 4;
    case KeyKind::kNumber:
    case KeyKind::kDate:
      return 8;
    case KeyKind::kLogical:
      return 1;
  }
  return 0;
}

}  // namespace

TagKey::TagKey(CdxTag tag, KeyExpression key, std::optional<KeyExpression> filter)
    : tag_(std::move(tag)), key_(std::move(key)), filter_(std::move(filter)) {
  // Reads the members, not the parameters, which have been moved from by now.
  nullable_ = (tag_.options & kTagNullable) != 0;
  pad_ = key_.kind() == KeyKind::kCharacter ? ' ' : '\0';
  usesDeleted_ = key_.usesDeleted() || (filter_ && filter_->usesDeleted());
}

Result<TagKey> TagKey::Compile(const CdxTag& tag, const TableHeader& header,
                               const CodePage& codePage,
                               const std::vector<std::string>& longNames) {
  if (!tag.collation.empty()) {
    return refused(tag, "collation " + tag.collation + " (only MACHINE keys are written)");
  }
  // An unknown option could change what the tag holds, so it is refused, not ignored.
  if ((tag.options & ~kKnownTagOptions) != 0) {
    return refused(tag, "unknown index options (" + std::to_string(tag.options) + ")");
  }
  auto key = KeyExpression::Compile(tag.keyExpression, header, codePage, longNames);
  if (!key) return refused(tag, key.error().message());
  std::optional<KeyExpression> filter;
  if (!tag.forExpression.empty()) {
    auto compiled = KeyExpression::Compile(tag.forExpression, header, codePage, longNames);
    if (!compiled) return refused(tag, "FOR " + compiled.error().message());
    if (compiled->kind() != KeyKind::kLogical) {
      return refused(tag, "FOR expression \"" + tag.forExpression + "\" is not logical");
    }
    filter.emplace(std::move(*compiled));
  }
  // A nullable tag puts one byte before the value: a character key of width 10 needs a stored
  // length of 11.
  const std::size_t length = valueLength(*key) + ((tag.options & kTagNullable) != 0 ? 1 : 0);
  if (length != tag.keyLength) {
    return refused(tag, "expression \"" + tag.keyExpression + "\" gives " + std::to_string(length) +
                            "-byte keys, the tag holds " + std::to_string(tag.keyLength));
  }
  return TagKey(tag, std::move(*key), std::move(filter));
}

// The filter's fields count too, since a change to one can move a record into or out of the tag.
// Key offsets 1 and 11 with filter offsets 11 and 21 give 1, 11, 21.
std::vector<std::uint32_t> TagKey::FieldOffsets() const {
  std::vector<std::uint32_t> offsets = key_.FieldOffsets();
  if (filter_) {
    for (const std::uint32_t offset : filter_->FieldOffsets()) {
      if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) {
        offsets.push_back(offset);
      }
    }
  }
  return offsets;
}

Status TagKey::Writable() const {
  if (key_.usesDateTime() || (filter_ && filter_->usesDateTime())) {
    return refused(tag_, "keys of datetime (T) values are not written (FoxPro rounds them)");
  }
  return {};
}

// Three outcomes: a key, an empty optional when the record doesn't belong in the tag, or an error.
Result<std::optional<std::string>> TagKey::KeyOf(const std::uint8_t* record) const {
  if (filter_) {
    auto admitted = filter_->Evaluate(record);
    if (!admitted) return refused(tag_, admitted.error().message());
    // A NULL filter result leaves the record out, just like false.
    if (admitted->null || !admitted->truth) return std::optional<std::string>{};
  }
  auto value = key_.Evaluate(record);
  if (!value) return refused(tag_, value.error().message());
  if (value->null) {
    if (!nullable_) {
      // Has its own error kind, so callers can tell a forbidden NULL from a tag that isn't
      // supported.
      return Error(ErrorKind::kNullNotAllowed, "tag " + tag_.name + " takes no NULL key");
    }
    // All zero bytes, while other keys of a nullable tag begin with 0x80, so NULL sorts first.
    return std::optional<std::string>(std::string(tag_.keyLength, '\0'));
  }
  std::string key = nullable_ ? std::string(1, '\x80') : std::string();
  switch (value->kind) {
    case KeyKind::kCharacter:
      key += value->text;
      break;
    case KeyKind::kInteger:
      key += IntegerKey(static_cast<std::int32_t>(value->number));
      break;
    case KeyKind::kNumber:
    case KeyKind::kDate:
      key += NumberKey(value->number);
      break;
    case KeyKind::kLogical:
      key += value->truth ? 'T' : 'F';
      break;
  }
  key.resize(tag_.keyLength, pad_);  // a trimmed text is padded again to the key's length
  return std::optional<std::string>(std::move(key));
}

}  // namespace qivo::dbf
