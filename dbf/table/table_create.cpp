#include "dbf/table/table_create.hpp"

#include <atomic>
#include <cctype>
#include <cstring>
#include <set>

#include "dbf/table/companion.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/memo_file.hpp"
#include "dbf/table/table.hpp"

namespace qivo::dbf {
namespace {

Error invalid(const std::string& what) { return {ErrorKind::kInvalidValue, what}; }

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

bool visualFoxPro(std::uint8_t version) {
  return version == 0x30 || version == 0x31 || version == 0x32;
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Writes `bytes` to a new file under a temporary name beside `to` and gives that name.
Result<std::filesystem::path> writeTemporary(const std::filesystem::path& to,
                                             const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const auto temporary =
      to.parent_path() / ("." + to.filename().string() + ".tmp-" +
                          std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++));
  auto file = File::CreateNew(temporary);
  if (!file) return file.error();
  Status done = file->WriteAt(0, bytes.data(), bytes.size());
  if (done) done = file->Sync();
  if (!done) {
    removeQuietly(temporary);
    return done.error();
  }
  return temporary;
}

// The name of the memo file a new table gets, in the letter case of the table's extension; or the
// memo file already there without its table, which may be replaced only when it holds no memo
// (what a creation interrupted between the two files leaves).
Result<std::filesystem::path> memoPathFor(const std::filesystem::path& table, bool& replace) {
  const std::string extension = table.extension().string();
  const bool upper = extension.size() > 1 && std::isupper(static_cast<unsigned char>(extension[1]));
  const std::string name = table.stem().string() + (upper ? ".FPT" : ".fpt");
  auto existing = FindIgnoringCase(table.parent_path(), name);
  replace = existing.has_value();
  if (!existing) return table.parent_path() / name;
  auto empty = FptHoldsNoMemo(*existing);
  if (!empty) return empty.error();
  if (!*empty) {
    return Error(ErrorKind::kInvalidValue,
                 "A memo file " + existing->string() + " holding memos exists without its table");
  }
  return *existing;
}

}  // namespace

TableSpec SpecOf(const TableHeader& header) {
  TableSpec spec;
  spec.version = header.version;
  spec.codePageMark = header.codePageMark;
  for (const auto& field : header.fields) {
    if (field.type == '0') continue;
    FieldSpec f;
    f.name = field.name;
    f.type = field.type;
    f.length = field.length;
    f.decimals = field.decimals;
    f.flags = field.flags;
    f.nextAutoIncrement = field.nextAutoIncrement;
    f.autoIncrementStep = field.autoIncrementStep;
    spec.fields.push_back(f);
  }
  return spec;
}

Result<std::string> EmptyTableBytes(const TableSpec& spec) {
  const bool vfp = visualFoxPro(spec.version);
  if (!vfp && spec.version != 0x03 && spec.version != 0xF5) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", spec.version);
    return Error(ErrorKind::kNotSupported,
                 std::string("Creating tables of version ") + text + " is not supported");
  }
  if (spec.fields.empty()) return invalid("A table needs at least one field");
  std::vector<Field> fields;
  std::set<std::string> names;
  std::uint32_t offset = 1;
  int bits = 0;
  bool memo = false;
  bool variable = false;
  bool autoIncrement = false;
  for (const auto& f : spec.fields) {
    std::string upper = f.name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!validName(upper)) return invalid("Invalid field name '" + f.name + "'");
    if (!names.insert(upper).second) return invalid("Field " + upper + " appears twice");
    Field field;
    field.name = upper;
    field.type = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    field.length = f.length;
    field.decimals = f.decimals;
    field.flags =
        static_cast<std::uint8_t>(f.flags & (kFieldNullable | kFieldBinary | kFieldAutoIncrement));
    const char* allowed = vfp ? "CNFDLIBYTMGPWVQ" : "CNFDLMGP";
    if (std::strchr(allowed, field.type) == nullptr || field.type == '\0') {
      return invalid("Field " + upper + ": type '" + std::string(1, field.type) +
                     "' cannot be used in this table version");
    }
    if (!vfp) field.flags = 0;  // FoxPro 2.x has no field flags
    if (field.memo()) {
      field.length = vfp ? 4 : 10;
      memo = true;
    }
    if (field.type == 'D' || field.type == 'T' || field.type == 'B' || field.type == 'Y') {
      field.length = 8;
    }
    if (field.type == 'I') field.length = 4;
    if (field.type == 'L') field.length = 1;
    if (field.type == 'V' || field.type == 'Q' || field.type == 'W') variable = true;
    if (field.autoIncrement()) {
      autoIncrement = true;
      field.nextAutoIncrement = f.nextAutoIncrement;
      field.autoIncrementStep = f.autoIncrementStep == 0 ? 1 : f.autoIncrementStep;
      field.flags |= kFieldBinary;
    }
    if (field.type == 'V' || field.type == 'Q') field.varLengthBit = bits++;
    if ((field.flags & kFieldNullable) != 0) field.nullBit = bits++;
    field.offset = offset;
    offset += field.length;
    fields.push_back(field);
  }
  if (bits > 0) {
    Field flags;
    flags.name = "_NullFlags";
    flags.type = '0';
    flags.length = static_cast<std::uint8_t>((bits + 7) / 8);
    flags.flags = kFieldSystem | kFieldBinary;
    flags.offset = offset;
    offset += flags.length;
    fields.push_back(flags);
  }
  // Validate the widths the same way a reader will.
  std::uint8_t version = spec.version;
  if (vfp) {
    if (variable) {
      version = 0x32;
    } else if (autoIncrement && version == 0x30) {
      version = 0x31;
    }
  } else {
    version = memo ? 0xF5 : 0x03;
  }
  const std::size_t headerLength =
      kHeaderPrefix + kDescriptorSize * fields.size() + 1 + (vfp ? kBacklinkSize : 0);
  if (headerLength > 0xFFFF || offset > 0xFFFF) return invalid("Too many or too wide fields");

  std::string bytes(headerLength + 1, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  p[0] = version;
  StampHeaderDate(p + 1, 0);
  WriteU32(p + 4, 0);
  WriteU16(p + 8, static_cast<std::uint16_t>(headerLength));
  WriteU16(p + 10, static_cast<std::uint16_t>(offset));
  p[28] = vfp && memo ? kTableHasMemo : 0;
  p[29] = spec.codePageMark;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    WriteDescriptor(fields[i], p + kHeaderPrefix + i * kDescriptorSize);
  }
  p[kHeaderPrefix + kDescriptorSize * fields.size()] = kFieldTerminator;
  p[headerLength] = kEndOfFile;
  // Read it back as any reader would: what we cannot read, we do not write.
  auto check =
      ParseTableHeader(std::span<const std::uint8_t>(p, headerLength + 1), headerLength + 1);
  if (!check) return check.error();
  return bytes;
}

Status CreateTable(const std::filesystem::path& path, const TableSpec& spec) {
  if (FindIgnoringCase(path.parent_path(), path.filename().string())) {
    return Error(ErrorKind::kInvalidValue, "Table " + path.string() + " exists already");
  }
  auto bytes = EmptyTableBytes(spec);
  if (!bytes) return bytes.error();
  bool memo = false;
  for (const auto& f : spec.fields) {
    memo |= std::strchr("MGPW", std::toupper(static_cast<unsigned char>(f.type))) != nullptr &&
            f.type != '\0';
  }
  if (!memo) {
    auto table = writeTemporary(path, *bytes);
    if (!table) return table.error();
    return LinkWithoutReplacing(*table, path);
  }
  // Both files are written whole under temporary names first; then the memo file takes its name
  // and the table last, so that the table never appears without its memo file. An interruption
  // between the two leaves a memo file without memos, which the next creation replaces.
  bool replace = false;
  auto memoPath = memoPathFor(path, replace);
  if (!memoPath) return memoPath.error();
  auto memoFile = writeTemporary(*memoPath, EmptyFptHeader(spec.memoBlockSize));
  if (!memoFile) return memoFile.error();
  auto table = writeTemporary(path, *bytes);
  if (!table) {
    removeQuietly(*memoFile);
    return table.error();
  }
  Status named;
  if (replace) {
    std::error_code error;
    std::filesystem::rename(*memoFile, *memoPath, error);
    if (error) {
      removeQuietly(*memoFile);
      named =
          Error(ErrorKind::kIo, "Cannot replace " + memoPath->string() + ": " + error.message());
    }
  } else {
    named = LinkWithoutReplacing(*memoFile, *memoPath);
  }
  if (!named) {
    removeQuietly(*table);
    return named;
  }
  auto placed = LinkWithoutReplacing(*table, path);
  // Without its table the memo file goes again, unless a table of that name appeared meanwhile
  // (another program creating the same table), whose memo file it now is.
  if (!placed && !FindIgnoringCase(path.parent_path(), path.filename().string())) {
    removeQuietly(*memoPath);
  }
  return placed;
}

}  // namespace qivo::dbf
