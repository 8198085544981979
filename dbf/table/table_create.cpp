#include "dbf/table/table_create.hpp"

#include <unistd.h>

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

// Writes `bytes` under a temporary name in `folder` and gives the finished file the name `to`.
Status writeNew(const std::filesystem::path& to, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const auto temporary =
      to.parent_path() / ("." + to.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                          "-" + std::to_string(counter++));
  auto file = File::CreateNew(temporary);
  if (!file) return file.error();
  Status done = file->WriteAt(0, bytes.data(), bytes.size());
  if (done) done = file->Sync();
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return done;
  }
  return LinkWithoutReplacing(temporary, to);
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
  std::optional<std::filesystem::path> memoPath;
  if (memo) {
    const std::string extension = path.extension().string();
    const bool upper = !extension.empty() && std::isupper(static_cast<unsigned char>(extension[1]));
    memoPath = path.parent_path() / (path.stem().string() + (upper ? ".FPT" : ".fpt"));
    if (FindIgnoringCase(memoPath->parent_path(), memoPath->filename().string())) {
      return Error(ErrorKind::kInvalidValue,
                   "A memo file " + memoPath->string() + " exists already without its table");
    }
    if (auto written = writeNew(*memoPath, EmptyFptHeader(spec.memoBlockSize)); !written) {
      return written;
    }
  }
  auto written = writeNew(path, *bytes);
  if (!written && memoPath) {
    std::error_code ignored;
    std::filesystem::remove(*memoPath, ignored);
  }
  return written;
}

}  // namespace qivo::dbf
