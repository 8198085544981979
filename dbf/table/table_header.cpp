/*
 * Turns the raw bytes at the start of a table file into a checked TableHeader, and a Field back
 * into its stored descriptor. ParseTableHeader runs the steps in a fixed order, since each relies
 * on what the one before has checked: the prefix gives version and lengths, the field list gives
 * offsets and the place of the end mark, the backlink starts after that mark, and the null bits
 * need the finished field list. The first step that fails ends the parse with its error.
 */
#include "dbf/table/table_header.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace qivo::dbf {
namespace {

Error damaged(const std::string& what) {
  return {ErrorKind::kDamaged, "Damaged table header: " + what};
}

// Accepted here means readable, not creatable: 0x83 passes, while EmptyTableBytes refuses to make
// such a table.
bool knownVersion(std::uint8_t version) {
  switch (version) {
    case 0x03:  // FoxBASE+/dBASE III/FoxPro without memo
    case 0x30:  // Visual FoxPro
    case 0x31:  // Visual FoxPro with autoincrement
    case 0x32:  // Visual FoxPro with Varchar/Varbinary/Blob
    case 0x83:  // dBASE III with .dbt memo
    case 0xF5:  // FoxPro 2.x with .fpt memo
      return true;
    default:
      return false;
  }
}

// Checks the width a field type must have; returns an explanation when it is wrong.
std::optional<std::string> badWidth(const Field& field, bool visualFoxPro) {
  const int length = field.length;
  switch (field.type) {
    case 'C':
    case 'V':
    case 'Q':
      if (length < 1 || length > 254) return "width " + std::to_string(length);
      break;
    case 'N':
    case 'F':
      // Decimals must stay below the width: 5,2 passes, 5,5 is refused.
      if (length < 1 || length > 20 || field.decimals >= length) {
        return "width " + std::to_string(length) + "," + std::to_string(field.decimals);
      }
      break;
    case 'D':
      if (length != 8) return "width " + std::to_string(length);
      break;
    case 'L':
      if (length != 1) return "width " + std::to_string(length);
      break;
    case 'I':
      if (length != 4) return "width " + std::to_string(length);
      break;
    case 'B':
    case 'Y':
    case 'T':
      if (length != 8) return "width " + std::to_string(length);
      break;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // The stored width tells the two memo reference forms apart: 10 is accepted in any version,
      // 4 just in Visual FoxPro tables.
      if (length != 4 && length != 10) return "width " + std::to_string(length);
      if (length == 4 && !visualFoxPro) return "width 4 outside a Visual FoxPro table";
      break;
    case '0':
      if (length < 1) return "width 0";
      break;
    default:
      return std::nullopt;
  }
  return std::nullopt;
}

bool knownType(char type) {
  // strchr also finds the string's closing zero, so a zero type byte would count as known without
  // the second test.
  return std::strchr("CNFDLIBYTMGPWVQ0", type) != nullptr && type != '\0';
}

}  // namespace

// The flag counts for C, M and V alone. EmptyTableBytes also sets kFieldBinary on _NullFlags,
// whose type '0' still answers false here.
bool Field::binary() const {
  switch (type) {
    case 'Q':
    case 'W':
    case 'G':
    case 'P':
      return true;
    case 'C':
    case 'M':
    case 'V':
      return (flags & kFieldBinary) != 0;
    default:
      return false;
  }
}

bool TableHeader::hasMemoFields() const {
  return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.memo(); });
}

// Compares names without regard to letter case and passes over system fields, so _NullFlags
// flagged as one can't be found by name. The pointer leads into `fields` and lasts just as long as
// that vector is left unchanged; nullptr means no match.
const Field* TableHeader::FindField(std::string_view name) const {
  for (const auto& field : fields) {
    if (field.system() || field.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(field.name[i])) ==
             std::toupper(static_cast<unsigned char>(name[i]));
    }
    if (same) return &field;
  }
  return nullptr;
}

namespace {

// The 32 bytes before the field descriptors: version, date, count, lengths, flags, code page.
Result<TableHeader> parsePrefix(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
  if (bytes.size() < kHeaderPrefix || fileSize < kHeaderPrefix) {
    return damaged("the file is shorter than a table header");
  }
  TableHeader header;
  const std::uint8_t* p = bytes.data();
  header.version = p[0];
  if (!knownVersion(header.version)) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", header.version);
    return Error(ErrorKind::kNotSupported,
                 std::string("Table version ") + text + " is not supported");
  }
  header.updateYear = p[1];
  header.updateMonth = p[2];
  header.updateDay = p[3];
  header.recordCount = ReadU32(p + 4);
  header.headerLength = ReadU16(p + 8);
  header.recordLength = ReadU16(p + 10);
  header.tableFlags = p[28];
  header.codePageMark = p[29];
  // The smallest header has the prefix, one descriptor and the end mark: 32 + 32 + 1 = 65 bytes.
  if (header.headerLength < kHeaderPrefix + kDescriptorSize + 1) {
    return damaged("header length " + std::to_string(header.headerLength));
  }
  // The header must fit both the file and the bytes at hand, because the later steps index `bytes`
  // up to headerLength without checking again.
  if (header.headerLength > fileSize || header.headerLength > bytes.size()) {
    return damaged("header length " + std::to_string(header.headerLength) +
                   " beyond the end of the file");
  }
  // A record starts with its deletion mark, so one byte of data makes 2 the least length.
  if (header.recordLength < 2) {
    return damaged("record length " + std::to_string(header.recordLength));
  }
  return header;
}

// One 32-byte field descriptor, the `descriptor`-th of a table (FoxPro when `visualFoxPro`).
Result<Field> parseField(const std::uint8_t* d, std::size_t descriptor, bool visualFoxPro) {
  Field field;
  // The name ends at the first zero byte or after 11 bytes, whichever comes first; trailing spaces
  // are then dropped, so a name of spaces alone ends up empty and is refused below.
  std::size_t nameLength = 0;
  while (nameLength < 11 && d[nameLength] != 0) ++nameLength;
  field.name.assign(reinterpret_cast<const char*>(d), nameLength);
  while (!field.name.empty() && field.name.back() == ' ') field.name.pop_back();
  field.type = static_cast<char>(d[11]);
  field.length = d[16];
  field.decimals = d[17];
  field.flags = d[18];
  field.nextAutoIncrement = ReadU32(d + 19);
  field.autoIncrementStep = d[23];
  field.descriptor = descriptor;
  if (field.name.empty())
    return damaged("field " + std::to_string(descriptor + 1) + " has no name");
  // A byte that is no letter or digit points to damage, while a letter outside the known types,
  // such as 'X', is reported as not supported. The digit '0' must pass, being the type of
  // _NullFlags.
  if (!std::isalnum(static_cast<unsigned char>(field.type))) {
    return damaged("field " + field.name + " has no type letter");
  }
  if (!knownType(field.type)) {
    return Error(ErrorKind::kNotSupported, "Field " + field.name + " has the type '" +
                                               std::string(1, field.type) +
                                               "', which is not supported");
  }
  // Has to follow the knownType check, since badWidth finds nothing wrong with a type it doesn't
  // know.
  if (auto why = badWidth(field, visualFoxPro)) {
    return damaged("field " + field.name + " of type " + std::string(1, field.type) + " has " +
                   *why);
  }
  return field;
}

// The field descriptors up to their end mark, each placed in the record by the widths before it
// (FoxPro 2.x leaves garbage in the stored offset). Gives where the end mark is.
Result<std::size_t> parseFields(const std::uint8_t* p, TableHeader& header) {
  std::size_t position = kHeaderPrefix;
  // Offset 0 is the deletion mark, so fields start at 1: widths 10 and 5 give offsets 1 and 11 and
  // a total of 16.
  std::uint32_t offset = 1;
  bool terminated = false;
  while (position < header.headerLength) {
    if (p[position] == kFieldTerminator) {
      terminated = true;
      break;
    }
    // A descriptor cut off by the header's end is not read; leaving the loop here ends in the
    // missing end mark error.
    if (position + kDescriptorSize > header.headerLength) break;
    auto field = parseField(p + position, header.fields.size(), header.visualFoxPro());
    if (!field) return field.error();
    field->offset = offset;
    offset += field->length;
    header.fields.push_back(std::move(*field));
    position += kDescriptorSize;
  }
  if (!terminated) return damaged("the field list has no end mark");
  if (header.fields.empty()) return damaged("the table has no fields");
  // Records may be longer than the fields need, but not shorter, or reading the last field would
  // run past its record.
  if (offset > header.recordLength) {
    return damaged("the fields need " + std::to_string(offset) + " bytes, records have " +
                   std::to_string(header.recordLength));
  }
  return position;
}

// Visual FoxPro's database container backlink, after the end mark of the fields.
void parseBacklink(const std::uint8_t* p, std::size_t terminator, TableHeader& header) {
  const std::size_t backlink = terminator + 1;
  // A header shorter than the full backlink area just shortens the range; with nothing after the
  // end mark both loops do nothing.
  const std::size_t end = std::min<std::size_t>(backlink + kBacklinkSize, header.headerLength);
  for (std::size_t i = backlink; i < end && p[i] != 0; ++i) {
    header.backlink += static_cast<char>(p[i]);
  }
  // Looks at the whole area, beyond the first zero too, so backlinkSet can be true while the
  // backlink text is empty.
  for (std::size_t i = backlink; i < end; ++i) header.backlinkSet |= p[i] != 0;
}

// _NullFlags: a length bit for every V and Q field, then a null bit for every nullable one.
Status assignNullBits(TableHeader& header) {
  // Bits are numbered in field order, a field's length bit directly before its own null bit. A
  // nullable C followed by a nullable V gives C null bit 0, and V length bit 1 and null bit 2.
  // EmptyTableBytes numbers them the same way, and the two must stay in step.
  int bits = 0;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    Field& field = header.fields[i];
    if (field.type == '0') {
      if (header.nullFlags) return damaged("two _NullFlags fields");
      header.nullFlags = i;
      continue;
    }
    if (!header.visualFoxPro()) continue;
    if (field.type == 'V' || field.type == 'Q') field.varLengthBit = bits++;
    if ((field.flags & kFieldNullable) != 0) field.nullBit = bits++;
  }
  // Checked after the loop, so _NullFlags may stand anywhere in the list. One byte of it holds 8
  // bits; a ninth needs length 2.
  if (bits > 0) {
    if (!header.nullFlags) return damaged("nullable or variable-length fields without _NullFlags");
    if (bits > 8 * header.fields[*header.nullFlags].length) {
      return damaged("_NullFlags is too short for " + std::to_string(bits) + " bits");
    }
  }
  return {};
}

}  // namespace

// `bytes` must hold the whole header, while `fileSize` is the size of the file and may be larger.
Result<TableHeader> ParseTableHeader(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
  auto header = parsePrefix(bytes, fileSize);
  if (!header) return header;
  auto terminator = parseFields(bytes.data(), *header);
  if (!terminator) return terminator.error();
  if (header->visualFoxPro()) parseBacklink(bytes.data(), *terminator, *header);
  if (auto nulls = assignNullBits(*header); !nulls) return nulls.error();
  return header;
}

// `out` needs room for kDescriptorSize bytes. Clearing them first pads the name with zeros, and
// copying at most 10 characters keeps the eleventh byte zero as its end. The offset is stored for
// other readers; parseFields works it out from the widths instead.
void WriteDescriptor(const Field& field, std::uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  std::memcpy(out, field.name.data(), std::min<std::size_t>(field.name.size(), 10));
  out[11] = static_cast<std::uint8_t>(field.type);
  WriteU32(out + 12, field.offset);
  out[16] = field.length;
  out[17] = field.decimals;
  out[18] = field.flags;
  WriteU32(out + 19, field.nextAutoIncrement);
  out[23] = field.autoIncrementStep;
}

}  // namespace qivo::dbf
