#include "dbf/sql/index_walk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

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
// descending order the runs of equal keys (each starting at one of `runs`) are turned around,
// each run kept in record order.
std::vector<std::uint32_t> inKeyOrder(std::vector<std::uint32_t>& records,
                                      std::vector<std::size_t>& runs, bool descending) {
  runs.push_back(records.size());
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    std::sort(records.begin() + static_cast<std::ptrdiff_t>(runs[i]),
              records.begin() + static_cast<std::ptrdiff_t>(runs[i + 1]));
  }
  if (!descending) return std::move(records);
  std::vector<std::uint32_t> turned;
  turned.reserve(records.size());
  for (std::size_t i = runs.size() - 1; i > 0; --i) {
    turned.insert(turned.end(), records.begin() + static_cast<std::ptrdiff_t>(runs[i - 1]),
                  records.begin() + static_cast<std::ptrdiff_t>(runs[i]));
  }
  return turned;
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
  std::vector<std::size_t> runs;  // where each run of equal keys starts, for the order
  std::string last;
  bool gaveUp = false;
  auto walked =
      table.WalkIndex(best->tag(), bestWalk.from, best->pad(), [&](const CdxEntry& entry) {
        if (bestWalk.to && entry.key.compare(0, bestWalk.to->size(), *bestWalk.to) > 0)
          return false;
        if (bestInOrder && (runs.empty() || entry.key != last)) {
          runs.push_back(records.size());
          last = entry.key;
        }
        records.push_back(entry.recno);
        gaveUp = !bestInOrder && mostRecords != 0 && records.size() > mostRecords;
        return !gaveUp;
      });
  if (!walked) return walked.error();
  if (gaveUp) return std::optional<WalkedRecords>{};
  WalkedRecords found;
  found.inOrder = bestInOrder;
  if (bestInOrder) {
    found.records = inKeyOrder(records, runs, order->descending);
  } else {
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    found.records = std::move(records);
  }
  return std::optional<WalkedRecords>(std::move(found));
}

}  // namespace qivo::dbf::sql
