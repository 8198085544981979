#include "dbf/sql/plan.hpp"

#include <algorithm>
#include <cstring>

#include "dbf/table/date_time.hpp"

namespace qivo::dbf::sql {
namespace {

constexpr std::uint32_t kRecordsPerRead = 1024;
// Beyond this share of the table, candidates are read with the rest in large reads rather than
// one by one; records wanted in key order are then kept in memory up to this size.
constexpr std::size_t kDenseShare = 8;
constexpr std::uint64_t kMostBytesHeld = 64u << 20;

// The order of blanks against `tail`: where a text longer than a field goes on.
int blanksAgainst(std::string_view tail) {
  for (const char c : tail) {
    if (c != ' ') return static_cast<unsigned char>(c) > ' ' ? -1 : 1;
  }
  return 0;
}

const std::string* constantText(const BoundExpression& expression) {
  if (!expression.constant() || expression.terms.size() != 1) return nullptr;
  return std::get_if<std::string>(&expression.terms.front().constant);
}

const Field* singleCharacterField(const BoundExpression& expression) {
  if (!expression.onlyFields() || expression.terms.size() != 1) return nullptr;
  const Field* field = expression.terms.front().field;
  return field->type == 'C' && !field->binary() ? field : nullptr;
}

// The text in the table's code page, when every character has its byte there.
std::optional<std::string> encodedExactly(const CodePage& codePage, const std::string& text) {
  auto encoded = codePage.EncodeReplacing(text);
  if (!encoded || encoded->characters != 0) return std::nullopt;
  return std::move(encoded->bytes);
}

std::optional<RawMatch> rawMatchFor(const BoundComparison& comparison, const CodePage& codePage) {
  for (const auto* pair : {&comparison.left, &comparison.right}) {
    const BoundExpression& fields = *pair;
    const bool fieldsLeft = pair == &comparison.left;
    const BoundExpression& other = fieldsLeft ? comparison.right : comparison.left;
    const auto* text = constantText(other);
    if (!fields.onlyFields() || text == nullptr) continue;
    RawMatch match;
    std::size_t width = 0;
    for (const auto& term : fields.terms) {
      if (term.field->type != 'C' || term.field->binary()) return std::nullopt;
      match.fields.push_back(term.field);
      width += term.field->length;
    }
    // The text as a write stores it, a character the code page lacks as '?': the record written
    // with a value is found again by the same value.
    auto encoded = codePage.EncodeReplacing(*text);
    if (!encoded) {
      match.impossible = true;  // malformed text is never stored
      return match;
    }
    std::string target = std::move(encoded->bytes);
    // = with the text on the right compares as far as the text goes; with the fields on the
    // right, as far as they go, so a longer text is cut to their width.
    const bool prefix = !comparison.exact && fieldsLeft;
    if (target.size() > width) {
      if (fieldsLeft && target.find_first_not_of(' ', width) != std::string::npos) {
        match.impossible = true;
        return match;
      }
      target.resize(width);
    }
    if (!prefix) target.resize(width, ' ');
    match.target = std::move(target);
    return match;
  }
  return std::nullopt;
}

// A bound of a character field from a constant text, as the field compares with it.
std::optional<RawRange::Bound> rangeBound(const Field& field, const BoundExpression& side,
                                          const CodePage& codePage, bool inclusive) {
  const auto* text = constantText(side);
  if (text == nullptr) return std::nullopt;
  auto bytes = encodedExactly(codePage, *text);
  if (!bytes) return std::nullopt;
  RawRange::Bound bound;
  bound.inclusive = inclusive;
  if (bytes->size() > field.length) {
    bound.beyond = blanksAgainst(std::string_view(*bytes).substr(field.length));
    bytes->resize(field.length);
  }
  bytes->resize(field.length, ' ');
  bound.bytes = std::move(*bytes);
  return bound;
}

// An ordering comparison or BETWEEN of one character field with texts, as a test on the bytes.
std::optional<RawRange> rawRangeFor(const BoundPredicate& predicate, const CodePage& codePage) {
  if (predicate.negated || predicate.pairs.empty()) return std::nullopt;
  const Field* field = singleCharacterField(predicate.pairs.front().left);
  if (field == nullptr) return std::nullopt;
  RawRange range;
  range.field = field;
  if (predicate.kind == Predicate::Kind::kBetween && predicate.pairs.size() == 2) {
    range.low = rangeBound(*field, predicate.pairs[0].right, codePage, true);
    range.high = rangeBound(*field, predicate.pairs[1].right, codePage, true);
    if (!range.low || !range.high) return std::nullopt;
    return range;
  }
  if (predicate.kind != Predicate::Kind::kCompare) return std::nullopt;
  const BoundExpression& side = predicate.pairs.front().right;
  switch (predicate.op) {
    case CompareOp::kLess:
    case CompareOp::kLessEqual:
      range.high = rangeBound(*field, side, codePage, predicate.op == CompareOp::kLessEqual);
      if (!range.high) return std::nullopt;
      return range;
    case CompareOp::kGreater:
    case CompareOp::kGreaterEqual:
      range.low = rangeBound(*field, side, codePage, predicate.op == CompareOp::kGreaterEqual);
      if (!range.low) return std::nullopt;
      return range;
    default:
      return std::nullopt;
  }
}

// Writes into the probe the value every record a comparison of a field with a constant accepts
// holds in that field, when the bytes a tag's key is computed from are then the same in the probe
// and in every such record: whole numbers (I), numbers other than zero (N, F, B; +0 and -0 are
// equal but print differently) and dates other than the empty one (an empty or invalid date
// reads as that same day). Gives whether it pinned the field.
bool pinByValue(const BoundComparison& comparison, const FieldCodec& codec, IndexProbe& probe) {
  const bool leftField = comparison.left.onlyFields();
  const BoundExpression& fields = leftField ? comparison.left : comparison.right;
  const BoundExpression& constant = leftField ? comparison.right : comparison.left;
  if (!fields.onlyFields() || fields.terms.size() != 1 || !constant.constant() ||
      constant.terms.size() != 1) {
    return false;
  }
  const Field& field = *fields.terms.front().field;
  const Value& value = constant.terms.front().constant;
  if (std::string_view("INFBD").find(field.type) == std::string_view::npos || IsNull(value)) {
    return false;
  }
  std::vector<std::uint8_t> trial = probe.record;
  if (!codec.Encode(field, value, trial.data(), {})) return false;
  auto stored = codec.Decode(field, trial.data());
  if (!stored || !Equal(*stored, value)) return false;
  if (field.type == 'D') {
    if (*stored == Value(kEmptyDate)) return false;
  } else {
    double number = 0;
    if (!AsDouble(*stored, number) || number == 0) return false;
  }
  probe.record = std::move(trial);
  probe.pinned.push_back(field.offset);
  return true;
}

// A record holding, in the fields the WHERE fixes, what every record it matches holds there.
std::optional<IndexProbe> probeFor(const Table& table, const Plan& plan, bool hideDeleted) {
  const TableHeader& header = table.header();
  const FieldCodec& codec = table.codec();
  IndexProbe probe;
  probe.record.assign(header.recordLength, 0);
  for (const auto& field : header.fields) codec.Blank(field, probe.record.data(), false);
  probe.record[0] = static_cast<std::uint8_t>(kLive);
  probe.notDeleted = hideDeleted;
  // Compared on the stored bytes: a matching record holds exactly these, and no NULL. A prefix
  // (= with a shorter text) fixes only the fields it covers whole.
  for (const auto& raw : plan.raw) {
    std::size_t at = 0;
    for (const Field* field : raw.fields) {
      if (at + field->length > raw.target.size()) break;
      std::memcpy(probe.record.data() + field->offset, raw.target.data() + at, field->length);
      probe.pinned.push_back(field->offset);
      at += field->length;
    }
  }
  for (const auto& comparison : plan.other) pinByValue(comparison, codec, probe);
  if (probe.pinned.empty()) return std::nullopt;
  return probe;
}

FieldBounds& boundsFor(std::vector<FieldBounds>& bounds, const Field& field) {
  for (auto& bound : bounds) {
    if (bound.offset == field.offset) return bound;
  }
  bounds.push_back({field.offset, {}, {}, {}, {}});
  return bounds.back();
}

// Text bounds joined: the higher low bound; the first upper bound stands (both hold anyway).
void boundText(FieldBounds& bounds, const std::optional<std::string>& low,
               const std::optional<std::string>& high) {
  if (low && (!bounds.low || *low > *bounds.low)) bounds.low = low;
  if (high && !bounds.high) bounds.high = high;
}

void boundNumber(FieldBounds& bounds, std::optional<double> low, std::optional<double> high) {
  if (low && (!bounds.lowNumber || *low > *bounds.lowNumber)) bounds.lowNumber = low;
  if (high && (!bounds.highNumber || *high < *bounds.highNumber)) bounds.highNumber = high;
}

// A constant as a tag on a numeric or date field orders it: its number, a date's Julian day.
std::optional<double> keyNumber(const Field& field, const BoundExpression& side) {
  if (!side.constant() || side.terms.size() != 1) return std::nullopt;
  const Value& value = side.terms.front().constant;
  if (field.type == 'D') {
    const auto* date = std::get_if<Date>(&value);
    if (date == nullptr) return std::nullopt;
    return *date == kEmptyDate ? 0.0 : static_cast<double>(JulianDay(*date));
  }
  if (std::string_view("INFB").find(field.type) == std::string_view::npos) return std::nullopt;
  if (std::holds_alternative<std::string>(value)) return std::nullopt;
  double number = 0;
  if (!AsDouble(value, number)) return std::nullopt;
  return number;
}

const Field* singleField(const BoundExpression& expression) {
  if (!expression.onlyFields() || expression.terms.size() != 1) return nullptr;
  return expression.terms.front().field;
}

// What the conditions at the top of the WHERE say of single fields, for a walk of a tag.
std::vector<FieldBounds> fieldBounds(const Plan& plan, const CodePage& codePage) {
  std::vector<FieldBounds> bounds;
  for (const auto& raw : plan.raw) {
    std::size_t at = 0;
    for (const Field* field : raw.fields) {
      if (at >= raw.target.size()) break;
      const std::string part = raw.target.substr(at, field->length);
      boundText(boundsFor(bounds, *field), part, part);
      if (part.size() < field->length) break;  // a prefix ends within this field
      at += field->length;
    }
  }
  for (const auto& range : plan.ranges) {
    boundText(boundsFor(bounds, *range.field),
              range.low ? std::optional(range.low->bytes) : std::nullopt,
              range.high ? std::optional(range.high->bytes) : std::nullopt);
  }
  for (const auto& comparison : plan.other) {
    const Field* field = singleField(comparison.left);
    if (field == nullptr) continue;
    if (auto number = keyNumber(*field, comparison.right)) {
      boundNumber(boundsFor(bounds, *field), number, number);
    }
  }
  for (const auto& predicate : plan.predicates) {
    if (predicate.negated || predicate.pairs.empty()) continue;
    const Field* field = singleField(predicate.pairs.front().left);
    if (field == nullptr) continue;
    const BoundExpression& side = predicate.pairs.front().right;
    if (predicate.kind == Predicate::Kind::kLike && field->type == 'C' && !field->binary()) {
      // LIKE 'abc%': the records begin with abc.
      const auto* pattern = constantText(side);
      if (pattern == nullptr) continue;
      auto prefix = encodedExactly(codePage, pattern->substr(0, pattern->find_first_of("%_")));
      if (!prefix || prefix->empty()) continue;
      if (prefix->size() > field->length) prefix->resize(field->length);
      boundText(boundsFor(bounds, *field), prefix, prefix);
    } else if (predicate.kind == Predicate::Kind::kBetween && predicate.pairs.size() == 2) {
      auto low = keyNumber(*field, side);
      auto high = keyNumber(*field, predicate.pairs[1].right);
      if (low && high) boundNumber(boundsFor(bounds, *field), low, high);
    } else if (predicate.kind == Predicate::Kind::kCompare) {
      auto number = keyNumber(*field, side);
      if (!number) continue;
      if (predicate.op == CompareOp::kLess || predicate.op == CompareOp::kLessEqual) {
        boundNumber(boundsFor(bounds, *field), std::nullopt, number);
      } else if (predicate.op != CompareOp::kNotEqual) {
        boundNumber(boundsFor(bounds, *field), number, std::nullopt);
      }
    }
  }
  return bounds;
}

// A candidate a tag walk found, read: its data must still give the key the tag lists it under.
Status candidateInStep(const Table& table, const Plan& plan, std::size_t candidate,
                       const std::uint8_t* record, WalkedRecords::Memo& memo) {
  if (!plan.walked || plan.walked->QuicklyInStep(candidate, record, memo)) return {};
  return table.CheckInStep(*plan.walked->tag, plan.walked->ListedKey(candidate, memo),
                           (*plan.candidates)[candidate], record);
}

// Visits candidates in a tag's order from the whole table read into memory (`image`, else a
// buffer of its own). Each record is checked (in step with the key it is listed under, WHERE) as
// its part of the table is read, in record order while its bytes are in the cache; the visits in
// the tag's order then reach only the records that passed, which lie far apart in memory.
Status visitInOrder(const Table& table, const Plan& plan, std::uint32_t count, bool hideDeleted,
                    const RecordVisit& visit, const WholeTableRoom& image) {
  const std::vector<std::uint32_t>& wanted = *plan.candidates;
  const std::size_t length = table.header().recordLength;
  std::vector<std::uint8_t> buffer;
  std::uint8_t* records = nullptr;
  if (image) {
    records = image(static_cast<std::size_t>(count) * length);
  } else {
    buffer.resize(static_cast<std::size_t>(count) * length);
    records = buffer.data();
  }
  constexpr auto kNoCandidate = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> candidateAt(count, kNoCandidate);  // by record number - 1
  for (std::size_t candidate = 0; candidate < wanted.size(); ++candidate) {
    if (wanted[candidate] >= 1 && wanted[candidate] <= count) {
      candidateAt[wanted[candidate] - 1] = static_cast<std::uint32_t>(candidate);
    }
  }
  // Each candidate's run of equal keys, so that its key is found without a search.
  std::vector<std::uint32_t> runOf;
  if (plan.walked) {
    const std::vector<std::size_t>& runs = plan.walked->runs;
    runOf.resize(wanted.size());
    for (std::size_t run = 0; run < runs.size(); ++run) {
      const std::size_t end = run + 1 < runs.size() ? runs[run + 1] : wanted.size();
      for (std::size_t candidate = runs[run]; candidate < end; ++candidate) {
        runOf[candidate] = static_cast<std::uint32_t>(run);
      }
    }
  }
  WalkedRecords::Memo memo;
  std::vector<std::uint8_t> passed(wanted.size(), 0);
  for (std::uint32_t first = 1; first <= count; first += kRecordsPerRead) {
    const std::uint32_t asked = std::min(kRecordsPerRead, count - first + 1);
    const std::size_t start = static_cast<std::size_t>(first - 1) * length;
    auto got = table.ReadRecords(first, asked, records + start);
    if (!got) return got.error();
    for (std::uint32_t i = 0; i < *got; ++i) {
      const std::uint32_t candidate = candidateAt[first - 1 + i];
      if (candidate == kNoCandidate) continue;
      const std::uint8_t* record = records + start + i * length;
      if (plan.walked && !plan.walked->QuicklyInStepInRun(runOf[candidate], record, memo)) {
        if (auto inStep =
                table.CheckInStep(*plan.walked->tag, plan.walked->KeyOfRun(runOf[candidate]),
                                  wanted[candidate], record);
            !inStep) {
          return inStep.error();
        }
      }
      auto match = Matches(plan, table, record, hideDeleted);
      if (!match) return match.error();
      passed[candidate] = *match ? 1 : 0;
    }
    if (*got < asked) break;
  }
  for (std::size_t candidate = 0; candidate < wanted.size(); ++candidate) {
    if (passed[candidate] == 0) continue;
    auto more = visit(wanted[candidate], records + (wanted[candidate] - 1) * length);
    if (!more) return more.error();
    if (!*more) return {};
  }
  return {};
}

// Visits the candidates of a dense plan from large reads of the whole table, in record order
// by a merge with the reads.
Status visitDense(const Table& table, const Plan& plan, std::uint32_t count, bool hideDeleted,
                  const RecordVisit& visit) {
  const std::vector<std::uint32_t>& wanted = *plan.candidates;
  const std::size_t length = table.header().recordLength;
  std::vector<std::uint8_t> buffer;
  WalkedRecords::Memo memo;
  const auto offer = [&](std::size_t candidate, const std::uint8_t* record) -> Result<bool> {
    if (auto inStep = candidateInStep(table, plan, candidate, record, memo); !inStep) {
      return inStep.error();
    }
    auto match = Matches(plan, table, record, hideDeleted);
    if (!match) return match.error();
    if (!*match) return true;
    return visit(wanted[candidate], record);
  };
  std::size_t next = 0;
  for (std::uint32_t first = 1; first <= count && next < wanted.size(); first += kRecordsPerRead) {
    const std::uint32_t asked = std::min(kRecordsPerRead, count - first + 1);
    auto got = table.ReadRecords(first, asked, buffer);
    if (!got) return got.error();
    for (; next < wanted.size() && wanted[next] < first + *got; ++next) {
      if (wanted[next] < first) continue;
      auto more = offer(next, buffer.data() + (wanted[next] - first) * length);
      if (!more) return more.error();
      if (!*more) return {};
    }
    if (*got < asked) break;
  }
  return {};
}

}  // namespace

bool RawMatch::Matches(const FieldCodec& codec, const std::uint8_t* record) const {
  std::size_t at = 0;
  for (const Field* field : fields) {
    if (codec.IsNull(*field, record)) return false;
    const std::size_t compared = std::min<std::size_t>(field->length, target.size() - at);
    if (std::memcmp(record + field->offset, target.data() + at, compared) != 0) return false;
    at += compared;
    if (at == target.size()) return true;
  }
  return true;
}

std::size_t RawMatch::width() const {
  std::size_t total = 0;
  for (const Field* field : fields) total += field->length;
  return total;
}

bool RawRange::Matches(const FieldCodec& codec, const std::uint8_t* record) const {
  if (codec.IsNull(*field, record)) return false;
  const auto order = [&](const Bound& bound) {
    const int bytes = std::memcmp(record + field->offset, bound.bytes.data(), field->length);
    return bytes != 0 ? bytes : bound.beyond;
  };
  if (low) {
    const int against = order(*low);
    if (against < 0 || (against == 0 && !low->inclusive)) return false;
  }
  if (high) {
    const int against = order(*high);
    if (against > 0 || (against == 0 && !high->inclusive)) return false;
  }
  return true;
}

Result<Plan> MakePlan(const Table& table, const TableHeader& header, bool hideDeleted,
                      const Condition& condition, const std::vector<Value>& parameters,
                      const WantedOrder* order) {
  Plan plan;
  const CodePage& codePage = table.codec().codePage();
  for (const auto& comparison : condition.all) {
    auto bound = BindComparison(comparison, header, parameters);
    if (!bound) return bound.error();
    if (auto raw = rawMatchFor(*bound, codePage)) {
      if (raw->impossible) plan.impossible = true;
      plan.raw.push_back(std::move(*raw));
    } else {
      plan.other.push_back(std::move(*bound));
    }
  }
  for (const auto& predicate : condition.others) {
    auto bound = BindPredicate(predicate, header, parameters);
    if (!bound) return bound.error();
    if (auto range = rawRangeFor(*bound, codePage)) {
      plan.ranges.push_back(std::move(*range));
    } else {
      plan.predicates.push_back(std::move(*bound));
    }
  }
  if (plan.impossible) return plan;
  // A seek of a whole key finds the fewest records; else a walk of the tag bounding the most.
  if (auto probe = probeFor(table, plan, hideDeleted)) {
    auto candidates = table.IndexCandidates(*probe);
    if (!candidates) return candidates.error();
    plan.candidates = std::move(*candidates);
    if (plan.candidates) return plan;
  }
  // A WHERE that bounds no field, without an order to give, reads no index at all.
  const std::vector<FieldBounds> bounds = fieldBounds(plan, codePage);
  if (bounds.empty() && order == nullptr) return plan;
  auto count = table.RecordCount();
  if (!count) return count.error();
  auto walked = WalkBestTag(table, bounds, order, hideDeleted, *count / 2);
  if (!walked) return walked.error();
  if (*walked) {
    plan.candidates = std::move((*walked)->records);
    plan.inOrder = (*walked)->inOrder;
    plan.walked = std::move(*walked);
  }
  return plan;
}

Result<bool> Matches(const Plan& plan, const Table& table, const std::uint8_t* record,
                     bool hideDeleted) {
  if (hideDeleted && record[0] == kDeleted) return false;
  if (plan.raw.empty() && plan.ranges.empty() && plan.other.empty() && plan.predicates.empty()) {
    return true;  // no WHERE: every record, read as fast as it is visited
  }
  const FieldCodec& codec = table.codec();
  for (const auto& raw : plan.raw) {
    if (!raw.Matches(codec, record)) return false;
  }
  for (const auto& range : plan.ranges) {
    if (!range.Matches(codec, record)) return false;
  }
  for (const auto& comparison : plan.other) {
    auto left = Evaluate(comparison.left, codec, record);
    if (!left) return left.error();
    auto right = Evaluate(comparison.right, codec, record);
    if (!right) return right.error();
    if (!Equal(*left, *right, comparison.exact)) return false;
  }
  for (const auto& predicate : plan.predicates) {
    auto truth = Test(predicate, codec, record);
    if (!truth) return truth.error();
    if (*truth != Truth::kTrue) return false;
  }
  return true;
}

Status ForEachMatch(const Table& table, const Plan& plan, bool hideDeleted,
                    const RecordVisit& visit, const WholeTableRoom& wholeTable) {
  if (plan.impossible) return {};
  auto count = table.RecordCount();
  if (!count) return count.error();
  std::vector<std::uint8_t> buffer;
  const std::size_t length = table.header().recordLength;
  if (plan.candidates) {
    const std::vector<std::uint32_t>& wanted = *plan.candidates;
    WalkedRecords::Memo memo;
    const bool fits =
        !plan.inOrder || static_cast<std::uint64_t>(*count) * length <= kMostBytesHeld;
    if (!plan.readLazily && wanted.size() * kDenseShare > *count && fits) {
      return plan.inOrder ? visitInOrder(table, plan, *count, hideDeleted, visit, wholeTable)
                          : visitDense(table, plan, *count, hideDeleted, visit);
    }
    // Runs of neighbouring records are read together.
    for (std::size_t i = 0; i < wanted.size();) {
      std::size_t end = i + 1;
      while (end < wanted.size() && end - i < kRecordsPerRead &&
             wanted[end] == wanted[end - 1] + 1) {
        ++end;
      }
      auto got = table.ReadRecords(wanted[i], static_cast<std::uint32_t>(end - i), buffer);
      if (!got) return got.error();
      for (std::size_t k = 0; k < *got; ++k) {
        const std::uint8_t* record = buffer.data() + k * length;
        if (auto inStep = candidateInStep(table, plan, i + k, record, memo); !inStep) {
          return inStep.error();
        }
        auto match = Matches(plan, table, record, hideDeleted);
        if (!match) return match.error();
        if (*match) {
          auto more = visit(wanted[i + k], record);
          if (!more) return more.error();
          if (!*more) return {};
        }
      }
      i = end;
    }
    return {};
  }
  for (std::uint32_t first = 1; first <= *count; first += kRecordsPerRead) {
    auto got = table.ReadRecords(first, std::min(kRecordsPerRead, *count - first + 1), buffer);
    if (!got) return got.error();
    for (std::uint32_t i = 0; i < *got; ++i) {
      const std::uint8_t* record = buffer.data() + i * length;
      auto match = Matches(plan, table, record, hideDeleted);
      if (!match) return match.error();
      if (*match) {
        auto more = visit(first + i, record);
        if (!more) return more.error();
        if (!*more) return {};
      }
    }
    if (*got < std::min(kRecordsPerRead, *count - first + 1)) break;
  }
  return {};
}

}  // namespace qivo::dbf::sql
