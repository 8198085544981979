/*
 * Creates a month's table by copying the structure, never the records, of one already in the
 * folder. EnsureMonthTable checks the month text and the folder, stops if the table is there, and
 * otherwise asks templateIn for a source, turns its header into a TableSpec and hands that to
 * CreateTable. The order matters: the existence check comes first, so a folder that already has
 * the month needs no template.
 */
#include "dbf/zultarin/month_table.hpp"

#include <cctype>
#include <optional>

#include "dbf/table/companion.hpp"
#include "dbf/table/memo_file.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/table_create.hpp"

namespace qivo::dbf {
namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // before the call.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// cfdi.dbf, or else the month table with the highest year and month.
std::optional<std::filesystem::path> templateIn(const std::filesystem::path& folder) {
  if (auto plain = FindIgnoringCase(folder, "cfdi.dbf")) return plain;
  std::optional<std::filesystem::path> latest;
  std::string latestMonth;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = lower(it->path().filename().string());
    // 12 characters are "cfdi", four for the month and ".dbf", as in cfdi1908.dbf; the size check
    // also keeps both substr calls in range.
    if (name.size() != 12 || name.rfind("cfdi", 0) != 0 || name.substr(8) != ".dbf") continue;
    const std::string month = name.substr(4, 4);
    if (!IsYearMonth(month) || !it->is_regular_file(error)) continue;
    // Both months are four digits, so text order equals numeric order: "1912" beats "1908".
    if (!latest || month > latestMonth) {
      latest = it->path();
      latestMonth = month;
    }
  }
  return latest;
}

}  // namespace

bool IsYearMonth(const std::string& text) {
  if (text.size() != 4) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // "1908" gives 0 * 10 + 8 = 8 and passes; "1900" gives 0 and "1913" gives 13, both refused.
  const int month = (text[2] - '0') * 10 + (text[3] - '0');
  return month >= 1 && month <= 12;
}

Result<MonthTableOutcome> EnsureMonthTable(const std::filesystem::path& folder,
                                           const std::string& yearMonth) {
  if (!IsYearMonth(yearMonth)) {
    return Error(ErrorKind::kInvalidValue,
                 "'" + yearMonth + "' is not a year and month written as aamm (for example 1908)");
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return Error(ErrorKind::kNotFound, "The folder " + folder.string() + " does not exist");
  }
  const std::string name = "cfdi" + yearMonth + ".dbf";
  if (FindIgnoringCase(folder, name)) return MonthTableOutcome::kAlreadyThere;
  auto source = templateIn(folder);
  if (!source) {
    return Error(ErrorKind::kNotFound, "The folder " + folder.string() +
                                           " has no cfdi.dbf template and no cfdi<aamm>.dbf table "
                                           "to take the structure from");
  }
  auto model = Table::Open(*source, Table::Access::kRead, LockPolicy{});
  if (!model) return model.error().Wrap(source->filename().string() + ": ");
  TableSpec spec = SpecOf(model->header());
  if (auto memo = FindCompanion(*source, ".fpt")) {
    auto file = MemoFile::Open(*memo, File::Access::kRead, MemoFile::Format::kFpt);
    // A memo file that does not open, or whose block size does not fit 16 bits, is no error: the
    // spec keeps the size SpecOf gave it.
    if (file && file->blockSize() <= 0xFFFF) {
      spec.memoBlockSize = static_cast<std::uint16_t>(file->blockSize());
    }
  }
  auto created = CreateTable(folder / name, spec);
  if (!created) {
    // Another program may have made it in the meantime: then it is there, as wanted.
    if (FindIgnoringCase(folder, name)) return MonthTableOutcome::kAlreadyThere;
    return created.error();
  }
  return MonthTableOutcome::kCreated;
}

}  // namespace qivo::dbf
