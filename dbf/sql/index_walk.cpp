#include "dbf/sql/index_walk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbf/table/number_text.hpp"

namespace qivo::dbf::sql {
namespace {

std::string withoutBlanksUpper(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The fields a tag's key is made of, in order, when its keys are those fields' bytes (C fields,
// alone or joined with '+') or one field's value (I, N, F, B, D) and the tag holds every record
// a search may look for; nothing otherwise.
std::optional<std::vector<const Field*>> plainFields(const TagKey& key, const TableHeader& header,
                                                     bool hideDeleted) {
  const CdxTag& tag = key.tag();
  if ((tag.options & kTagUnique) != 0 || tag.descending || !tag.collation.empty()) {
    return std::nullopt;
  }
  if (!tag.forExpression.empty()) {
    // A tag of the records not deleted holds every record SET DELETED ON lets a search see.
    const std::string filter = withoutBlanksUpper(tag.forExpression);
    if (!hideDeleted || (filter != "!DELETED()" && filter != "NOTDELETED()")) return std::nullopt;
  }
  std::vector<const Field*> fields;
  std::size_t width = 0;
  const std::string& text = tag.keyExpression;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('+', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const Field* field = header.FindField(name);
    if (field == nullptr || field->nullable()) return std::nullopt;
    fields.push_back(field);
    width += field->length;
    start = end + 1;
  }
  if (fields.size() == 1 && fields.front()->type != 'C') {
    const char type = fields.front()->type;
    if (type == 'I') return tag.keyLength == 4 ? std::optional(fields) : std::nullopt;
    if (std::string_view("NFBD").find(type) == std::string_view::npos || tag.keyLength != 8) {
      return std::nullopt;
    }
    return fields;
  }
  for (const Field* field : fields) {
    if (field->type != 'C' || field->binary()) return std::nullopt;
  }
  if (tag.keyLength != width) return std::nullopt;
  return fields;
}

const FieldBounds* boundsOf(const std::vector<FieldBounds>& bounds, const Field& field) {
  for (const auto& bound : bounds) {
    if (bound.offset == field.offset) return &bound;
  }
  return nullptr;
}

// The key of a numeric or date field holding `value`; for integers the nearest whole number on
// the side that keeps every record within the bound.
std::string numberKey(const Field& field, double value, bool low) {
  if (field.type != 'I') return NumberKey(value);
  const double whole = low ? std::ceil(value) : std::floor(value);
  const double clamped = std::clamp(whole, double{std::numeric_limits<std::int32_t>::min()},
                                    double{std::numeric_limits<std::int32_t>::max()});
  return IntegerKey(static_cast<std::int32_t>(clamped));
}

// Where a walk of one tag starts and ends, and how much of the key the WHERE bounds.
struct Walk {
  std::string from;
  std::optional<std::string> to;  // compared with as many leading bytes of each key as it has
  int score = 0;                  // fields fixed count twice, a bounded one once
};

std::optional<Walk> walkFor(const std::vector<const Field*>& fields,
                            const std::vector<FieldBounds>& bounds) {
  Walk walk;
  if (fields.size() == 1 && fields.front()->type != 'C') {
    const Field& field = *fields.front();
    const FieldBounds* bound = boundsOf(bounds, field);
    if (bound == nullptr || (!bound->lowNumber && !bound->highNumber)) return std::nullopt;
    if (bound->lowNumber) walk.from = numberKey(field, *bound->lowNumber, true);
    if (bound->highNumber) walk.to = numberKey(field, *bound->highNumber, false);
    walk.score =
        bound->lowNumber && bound->highNumber && *bound->lowNumber == *bound->highNumber ? 2 : 1;
    return walk;
  }
  // Fields fixed whole lead the key; the first one bounded otherwise ends what the walk uses.
  std::string fixed;
  for (const Field* field : fields) {
    const FieldBounds* bound = boundsOf(bounds, *field);
    if (bound == nullptr || (!bound->low && !bound->high)) break;
    if (bound->low && bound->high && *bound->low == *bound->high &&
        bound->low->size() == field->length) {
      fixed += *bound->low;
      walk.score += 2;
      continue;
    }
    walk.from = fixed + bound->low.value_or("");
    if (bound->high) {
      walk.to = fixed + *bound->high;
    } else if (!fixed.empty()) {
      walk.to = fixed;
    }
    walk.score += 1;
    return walk;
  }
  if (fixed.empty()) return std::nullopt;
  walk.from = fixed;
  walk.to = fixed;
  return walk;
}

bool sameFields(const std::vector<const Field*>& fields, const WantedOrder* order) {
  if (order == nullptr || order->offsets.size() != fields.size()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->offset != order->offsets[i]) return false;
  }
  return true;
}

// Records of equal keys in record order, as a stable sort of a scan gives them; for a
// descending order the runs of equal keys (each starting at one of `runs`, its key in `keys`,
// `width` bytes each) are turned around, each run kept in record order.
void inKeyOrder(std::vector<std::uint32_t>& records, std::string& keys, std::size_t width,
                std::vector<std::size_t>& runs, bool descending) {
  runs.push_back(records.size());
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    // A tag keeps equal keys in record order: a sort is mostly not needed.
    const auto begin = records.begin() + static_cast<std::ptrdiff_t>(runs[i]);
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(runs[i + 1]);
    if (!std::is_sorted(begin, end)) std::sort(begin, end);
  }
  if (!descending) {
    runs.pop_back();
    return;
  }
  std::vector<std::uint32_t> turned;
  std::vector<std::size_t> turnedRuns;
  std::string turnedKeys;
  turned.reserve(records.size());
  turnedRuns.reserve(runs.size() - 1);
  turnedKeys.reserve(keys.size());
  for (std::size_t i = runs.size() - 1; i > 0; --i) {
    turnedRuns.push_back(turned.size());
    turned.insert(turned.end(), records.begin() + static_cast<std::ptrdiff_t>(runs[i - 1]),
                  records.begin() + static_cast<std::ptrdiff_t>(runs[i]));
    turnedKeys.append(keys, (i - 1) * width, width);
  }
  records = std::move(turned);
  runs = std::move(turnedRuns);
  keys = std::move(turnedKeys);
}

// The records in record order, each once, each its own run with its key (`keys` holds one per
// record, in walk order).
void inRecordOrder(std::vector<std::uint32_t>& records, std::string& keys, std::size_t width,
                   std::vector<std::size_t>& runs) {
  std::vector<std::size_t> places(records.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
  std::stable_sort(places.begin(), places.end(),
                   [&](std::size_t a, std::size_t b) { return records[a] < records[b]; });
  std::vector<std::uint32_t> sorted;
  std::string sortedKeys;
  sorted.reserve(records.size());
  sortedKeys.reserve(records.size() * width);
  runs.clear();
  for (const std::size_t place : places) {
    if (!sorted.empty() && sorted.back() == records[place]) continue;
    runs.push_back(sorted.size());
    sorted.push_back(records[place]);
    sortedKeys.append(keys, place * width, width);
  }
  records = std::move(sorted);
  keys = std::move(sortedKeys);
}

}  // namespace

Result<std::optional<WalkedRecords>> WalkBestTag(const Table& table,
                                                 const std::vector<FieldBounds>& bounds,
                                                 const WantedOrder* order, bool hideDeleted,
                                                 std::size_t mostRecords) {
  auto tags = table.SearchableTags();
  if (!tags) return tags.error();
  const TagKey* best = nullptr;
  Walk bestWalk;
  bool bestInOrder = false;
  for (const auto& key : *tags) {
    const auto fields = plainFields(key, table.header(), hideDeleted);
    if (!fields) continue;
    const bool ordered = sameFields(*fields, order);
    auto walk = walkFor(*fields, bounds);
    if (!walk && !ordered) continue;
    if (!walk) walk.emplace();  // the whole tag, for its order
    // More of the key bounded wins; among equals, the tag that also gives ORDER BY's order.
    if (best != nullptr && (walk->score < bestWalk.score ||
                            (walk->score == bestWalk.score && (bestInOrder || !ordered)))) {
      continue;
    }
    best = &key;
    bestWalk = std::move(*walk);
    bestInOrder = ordered;
  }
  if (best == nullptr) return std::optional<WalkedRecords>{};
  std::vector<std::uint32_t> records;
  // In key order, one key per run of equal keys (starting at `runs`); else one per record.
  std::string keys;
  std::vector<std::size_t> runs;
  const std::size_t width = best->tag().keyLength;
  bool gaveUp = false;
  auto walked = table.WalkIndex(
      best->tag(), bestWalk.from, best->pad(), [&](std::span<const CdxEntry> entries) {
        for (const CdxEntry& entry : entries) {
          if (bestWalk.to && entry.key.compare(0, bestWalk.to->size(), *bestWalk.to) > 0) {
            return false;
          }
          if (!bestInOrder || runs.empty() ||
              keys.compare(keys.size() - width, width, entry.key) != 0) {
            if (bestInOrder) runs.push_back(records.size());
            keys += entry.key;
            keys.resize(keys.size() - entry.key.size() + width, best->pad());
          }
          records.push_back(entry.recno);
          gaveUp = !bestInOrder && mostRecords != 0 && records.size() > mostRecords;
          if (gaveUp) return false;
        }
        return true;
      });
  if (!walked) return walked.error();
  if (gaveUp) return std::optional<WalkedRecords>{};
  if (bestInOrder) {
    inKeyOrder(records, keys, width, runs, order->descending);
  } else {
    inRecordOrder(records, keys, width, runs);
  }
  WalkedRecords found;
  found.inOrder = bestInOrder;
  found.records = std::move(records);
  found.tag = *best;
  found.keyFields = *plainFields(*best, table.header(), hideDeleted);
  found.keys = std::move(keys);
  found.runs = std::move(runs);
  return std::optional<WalkedRecords>(std::move(found));
}

std::string_view WalkedRecords::ListedKey(std::size_t candidate, Memo& memo) const {
  // Candidates are mostly asked for in turn: the run of the last one is looked at first.
  if (memo.run >= runs.size() || runs[memo.run] > candidate) {
    memo.run = static_cast<std::size_t>(std::upper_bound(runs.begin(), runs.end(), candidate) -
                                        runs.begin()) -
               1;
  }
  while (memo.run + 1 < runs.size() && runs[memo.run + 1] <= candidate) ++memo.run;
  return KeyOfRun(memo.run);
}

std::string_view WalkedRecords::KeyOfRun(std::size_t run) const {
  const std::size_t width = tag->tag().keyLength;
  return std::string_view(keys).substr(run * width, width);
}

bool WalkedRecords::QuicklyInStep(std::size_t candidate, const std::uint8_t* record,
                                  Memo& memo) const {
  (void)ListedKey(candidate, memo);  // sets memo.run to the candidate's run
  return QuicklyInStepInRun(memo.run, record, memo);
}

bool WalkedRecords::QuicklyInStepInRun(std::size_t run, const std::uint8_t* record,
                                       Memo& memo) const {
  memo.run = run;
  const std::string_view listed = KeyOfRun(run);
  if (!tag->tag().forExpression.empty() && record[0] == kDeleted) return false;
  const Field& first = *keyFields.front();
  const std::string_view bytes(reinterpret_cast<const char*>(record) + first.offset, first.length);
  switch (first.type) {
    case 'C': {
      std::size_t at = 0;
      for (const Field* field : keyFields) {
        if (std::memcmp(record + field->offset, listed.data() + at, field->length) != 0) {
          return false;
        }
        at += field->length;
      }
      return true;
    }
    case 'I':
      return IntegerKey(static_cast<std::int32_t>(ReadU32(record + first.offset))) == listed;
    case 'N':
    case 'F': {
      if (memo.known.size() != runs.size()) {
        memo.known.assign(runs.size(), 0);
        memo.verified.assign(runs.size() * first.length, ' ');
      }
      char* verified = memo.verified.data() + memo.run * first.length;
      if (memo.known[memo.run] != 0 && std::memcmp(verified, bytes.data(), bytes.size()) == 0) {
        return true;
      }
      const auto number = ParseNumericField(bytes);
      if (!number || NumberKey(*number) != listed) return false;
      std::memcpy(verified, bytes.data(), bytes.size());
      memo.known[memo.run] = 1;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qivo::dbf::sql
