/*
 * Evaluates parsed conditions in two phases. BindPredicate copies the condition tree, resolving
 * its expressions against a table header and the parameters. Test then walks the bound tree for a
 * record, or for values an evaluator supplies, and answers true, false or unknown. The leaves get
 * their values from the evaluator and judge them with Compare, Equal, IsEmpty or LikeMatches,
 * while AND, OR and NOT combine the answers on the way up. An error in binding or evaluating ends
 * the walk and goes back to the caller. No state is kept between calls.
 */
#include "dbf/sql/predicate.hpp"

#include <algorithm>
#include <cctype>

#include "dbf/table/field_codec.hpp"

namespace qivo::dbf::sql {
namespace {

// Brings a difference down to -1, 0 or 1, since string compare promises only the sign.
int sign(auto difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// Text compared as FoxPro compares it: the shorter one padded with blanks.
int compareText(std::string_view a, std::string_view b) {
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed. Past its end a
    // text reads as blanks: 'AB' equals 'AB' plus two blanks, while 'A' comes after 'A' plus a
    // tab, as a blank (0x20) is above a tab (0x09).
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Texts in the order of the code page's bytes; ASCII has the same bytes in UTF-8 and in every
// code page a table uses.
int compareMachine(const std::string& a, const std::string& b, const CodePage* machine) {
  if (machine == nullptr || (ascii(a) && ascii(b))) return compareText(a, b);
  auto x = machine->EncodeReplacing(a);
  auto y = machine->EncodeReplacing(b);
  // If either text fails to encode, both are compared as given; code page bytes set against
  // unencoded ones would give no meaningful order.
  if (!x || !y) return compareText(a, b);
  return compareText(x->bytes, y->bytes);
}

Truth truthOf(bool value) { return value ? Truth::kTrue : Truth::kFalse; }

Truth negate(Truth truth, bool negated) {
  // Unknown stays unknown under NOT, so a test on NULL does not become a match by being negated.
  if (!negated || truth == Truth::kUnknown) return truth;
  return truth == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

bool holds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kNotEqual:
      return order != 0;
    case CompareOp::kLess:
      return order < 0;
    case CompareOp::kLessEqual:
      return order <= 0;
    case CompareOp::kGreater:
      return order > 0;
    case CompareOp::kGreaterEqual:
      return order >= 0;
  }
  return false;
}

// Trailing blanks of a character field are padding: 'A001' LIKE 'A001' matches A001 in a C(20).
std::string_view withoutPadding(const std::string& text) {
  // An all-blank text gives npos and so an empty view. The view points into `text`, which must
  // outlive it.
  const auto end = text.find_last_not_of(' ');
  return std::string_view(text).substr(0, end == std::string::npos ? 0 : end + 1);
}

}  // namespace

bool IsEmpty(const Value& value) {
  struct Visitor {
    bool operator()(Null) const { return false; }  // EMPTY(.NULL.) is .F.
    bool operator()(bool b) const { return !b; }
    bool operator()(std::int64_t i) const { return i == 0; }
    bool operator()(double d) const { return d == 0; }
    bool operator()(Currency c) const { return c.tenThousandths == 0; }
    // A text of no characters counts as empty too.
    bool operator()(const std::string& s) const {
      return s.find_first_not_of(" \t\r\n") == std::string::npos;
    }
    bool operator()(const Binary& b) const { return b.bytes.empty(); }
    bool operator()(const Date& d) const { return d == kEmptyDate; }
    // The date alone decides; the time of day is not looked at.
    bool operator()(const Timestamp& t) const { return t.date == kEmptyDate; }
  };
  return std::visit(Visitor{}, value);
}

// The type of `left` picks the branch, and a `right` that does not fit it gives nothing rather
// than an order. Numbers of different types meet in the double comparison at the end.
std::optional<int> Compare(const Value& left, const Value& right, const CodePage* machine) {
  if (IsNull(left) || IsNull(right)) return std::nullopt;
  if (const auto* a = std::get_if<std::string>(&left)) {
    const auto* b = std::get_if<std::string>(&right);
    if (b == nullptr) return std::nullopt;
    return compareMachine(*a, *b, machine);
  }
  if (const auto* a = std::get_if<Binary>(&left)) {
    const auto* b = std::get_if<Binary>(&right);
    if (b == nullptr) return std::nullopt;
    return sign(a->bytes.compare(b->bytes));
  }
  // The empty date comes before every date, as in FoxPro and in a tag (its key is day 0), also
  // before those earlier than the day it reads as.
  const auto emptyFirst = [](bool a, bool b) { return a == b ? 0 : a ? -1 : 1; };
  if (const auto* a = std::get_if<Date>(&left)) {
    const auto* b = std::get_if<Date>(&right);
    if (b == nullptr) return std::nullopt;
    if (*a == kEmptyDate || *b == kEmptyDate) return emptyFirst(*a == kEmptyDate, *b == kEmptyDate);
    return (*a <=> *b) < 0 ? -1 : (*a <=> *b) > 0 ? 1 : 0;
  }
  if (const auto* a = std::get_if<Timestamp>(&left)) {
    const auto* b = std::get_if<Timestamp>(&right);
    if (b == nullptr) return std::nullopt;
    const bool emptyA = a->date == kEmptyDate;
    const bool emptyB = b->date == kEmptyDate;
    // Two empty dates go on to the full comparison below, unlike two empty Date values, which are
    // equal at once.
    if (emptyA != emptyB) return emptyFirst(emptyA, emptyB);
    return (*a <=> *b) < 0 ? -1 : (*a <=> *b) > 0 ? 1 : 0;
  }
  if (const auto* a = std::get_if<bool>(&left)) {
    const auto* b = std::get_if<bool>(&right);
    if (b == nullptr) return std::nullopt;
    return sign(static_cast<int>(*a) - static_cast<int>(*b));
  }
  {
    const auto* a = std::get_if<std::int64_t>(&left);
    const auto* b = std::get_if<std::int64_t>(&right);
    // Compared as integers because a double has 53 bits of precision: 9007199254740993 and
    // 9007199254740992 would become equal below. Two currency values are kept exact in the same
    // way, through their ten-thousandths.
    if (a != nullptr && b != nullptr) return *a < *b ? -1 : *a > *b ? 1 : 0;
    const auto* c = std::get_if<Currency>(&left);
    const auto* d = std::get_if<Currency>(&right);
    if (c != nullptr && d != nullptr) {
      return c->tenThousandths < d->tenThousandths ? -1 : c->tenThousandths > d->tenThousandths;
    }
  }
  double x = 0;
  double y = 0;
  if (!AsDouble(left, x) || !AsDouble(right, y)) return std::nullopt;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool LikeMatches(std::string_view text, std::string_view pattern, bool ignoreCase,
                 bool backslashEscapes) {
  // The pattern as a list of steps: '%' (any run), '_' (any one character) or a character to
  // match.
  struct Step {
    bool anyRun = false;
    bool anyOne = false;
    char wanted = 0;
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%') {
      if (steps.empty() || !steps.back().anyRun) steps.push_back({true, false, 0});
    } else if (pattern[i] == '_') {
      steps.push_back({false, true, 0});
    } else if (backslashEscapes && pattern[i] == '\\' && i + 1 < pattern.size()) {
      // An escaped '%' or '_' becomes an ordinary character to match. A backslash that ends the
      // pattern has nothing to escape and is matched as itself.
      steps.push_back({false, false, pattern[++i]});
    } else {
      steps.push_back({false, false, pattern[i]});
    }
  }
  const auto same = [ignoreCase](char a, char b) {
    if (!ignoreCase) return a == b;
    // tolower is undefined for negative values other than EOF, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  // One pass over the text; on a mismatch only the latest '%' takes one more character, since
  // whatever an earlier '%' could absorb the latest one can absorb as well. At most
  // text x pattern steps, where trying every split of the text among the '%'s grows
  // exponentially with their number.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // With 'abcbd' and 'a%bd', 'a' matches and the run starts empty at 1. 'b' at 1 matches, but 'c'
  // at 2 is not 'd', so the run grows to end at 2, then at 3, from where 'b' and 'd' match to the
  // end.
  std::size_t at = 0;
  std::size_t step = 0;
  std::size_t runStep = kNone;
  std::size_t runEnd = 0;
  while (at < text.size()) {
    if (step < steps.size() && steps[step].anyRun) {
      runStep = step++;
      runEnd = at;
    } else if (step < steps.size() && (steps[step].anyOne || same(steps[step].wanted, text[at]))) {
      ++step;
      ++at;
    } else if (runStep != kNone) {
      // Resumes just after the '%' with one more character given to its run. Each retry starts
      // further on in the text, so the loop ends.
      step = runStep + 1;
      at = ++runEnd;
    } else {
      return false;
    }
  }
  while (step < steps.size() && steps[step].anyRun) ++step;
  // A '%' left over can match nothing and was skipped; another step left over needs a character
  // the text no longer has, so 'ab' fails 'ab_'.
  return step == steps.size();
}

Result<BoundPredicate> BindPredicate(const Predicate& predicate, const TableHeader& header,
                                     const std::vector<Value>& parameters) {
  BoundPredicate bound;
  bound.kind = predicate.kind;
  bound.op = predicate.op;
  bound.negated = predicate.negated;
  bound.exact = predicate.exact;
  switch (predicate.kind) {
    case Predicate::Kind::kAnd:
    case Predicate::Kind::kOr:
    case Predicate::Kind::kNot:
      // Children are bound depth first in their written order, and the first error abandons the
      // whole tree.
      for (const auto& child : predicate.children) {
        auto inner = BindPredicate(child, header, parameters);
        if (!inner) return inner.error();
        bound.children.push_back(std::move(*inner));
      }
      return bound;
    case Predicate::Kind::kIsNull:
    case Predicate::Kind::kEmpty: {
      auto tested = Bind(predicate.left, header, parameters);
      if (!tested) return tested.error();
      bound.tested = std::move(*tested);
      return bound;
    }
    default:
      break;
  }
  // One pair per value, in order: BETWEEN 1 AND 5 gives two, low first, and Test reads them by
  // that position. The `true` passed here is not what decides between == and = later; Test uses
  // bound.exact.
  for (const auto& value : predicate.values) {
    auto pair = BindComparison({predicate.left, value, true}, header, parameters);
    if (!pair) return pair.error();
    if (predicate.kind == Predicate::Kind::kLike &&
        (pair->left.type != Type::kCharacter || pair->right.type != Type::kCharacter) &&
        pair->left.type != Type::kNull && pair->right.type != Type::kNull) {
      return Error(ErrorKind::kTypeMismatch, "LIKE compares character values only");
    }
    bound.pairs.push_back(std::move(*pair));
  }
  return bound;
}

Result<Truth> Test(const BoundPredicate& predicate, const FieldCodec& codec,
                   const std::uint8_t* record) {
  return Test(
      predicate,
      [&](const BoundExpression& expression) { return Evaluate(expression, codec, record); },
      &codec.codePage());
}

Result<Truth> Test(const BoundPredicate& predicate, const Evaluator& evaluate,
                   const CodePage* machine) {
  switch (predicate.kind) {
    case Predicate::Kind::kAnd:
    case Predicate::Kind::kOr: {
      const bool any = predicate.kind == Predicate::Kind::kOr;
      // The answer if no child decides otherwise: false for OR, true for AND.
      Truth outcome = any ? Truth::kFalse : Truth::kTrue;
      for (const auto& child : predicate.children) {
        auto truth = Test(child, evaluate, machine);
        if (!truth) return truth;
        // One true settles OR and one false settles AND, even after an unknown. Later children are
        // then not evaluated, so their errors do not surface.
        if (*truth == (any ? Truth::kTrue : Truth::kFalse)) return *truth;
        if (*truth == Truth::kUnknown) outcome = Truth::kUnknown;
      }
      return outcome;
    }
    case Predicate::Kind::kNot: {
      // Relies on kNot having a child; only the first is read.
      auto truth = Test(predicate.children.front(), evaluate, machine);
      if (!truth) return truth;
      return negate(*truth, true);
    }
    case Predicate::Kind::kIsNull: {
      auto value = evaluate(predicate.tested);
      if (!value) return value.error();
      // Never unknown: NULL itself is what is asked about, so negation always swaps the answer.
      return negate(truthOf(IsNull(*value)), predicate.negated);
    }
    case Predicate::Kind::kEmpty: {
      auto value = evaluate(predicate.tested);
      if (!value) return value.error();
      return truthOf(IsEmpty(*value));
    }
    default:
      break;
  }
  // The tested value is the left side of every pair: evaluated once.
  std::vector<Value> sides;
  std::optional<Value> tested;
  for (const auto& pair : predicate.pairs) {
    if (!tested) {
      auto left = evaluate(pair.left);
      if (!left) return left.error();
      tested = std::move(*left);
    }
    // Every right side is evaluated before any is compared, so an error in a later IN value fails
    // the test even when an earlier one would match.
    auto right = evaluate(pair.right);
    if (!right) return right.error();
    sides.push_back(std::move(*right));
  }
  // A tested value converted differently per pair (a date text against dates) is the same field.
  const Value& value = *tested;
  // Returned before any negation, so NULL NOT IN (1, 2) is unknown as well.
  if (IsNull(value)) return Truth::kUnknown;
  switch (predicate.kind) {
    case Predicate::Kind::kEqual:
      if (IsNull(sides.front())) return Truth::kUnknown;
      return truthOf(Equal(value, sides.front(), predicate.exact));
    case Predicate::Kind::kCompare: {
      // <>, != and # deny =, with its rule for texts of different lengths.
      if (predicate.op == CompareOp::kNotEqual && std::holds_alternative<std::string>(value) &&
          std::holds_alternative<std::string>(sides.front())) {
        // Uses Equal rather than Compare, whose blank padding is a different rule, so that = and
        // <> cannot both hold for the same two texts.
        return truthOf(!Equal(value, sides.front(), false));
      }
      auto order = Compare(value, sides.front(), machine);
      if (!order) return Truth::kUnknown;
      return truthOf(holds(predicate.op, *order));
    }
    case Predicate::Kind::kIn: {
      // A NULL in the list only matters if nothing matches: 3 IN (NULL, 3) is true, but 3 IN (1,
      // NULL) is unknown, and so is 3 NOT IN (1, NULL).
      Truth outcome = Truth::kFalse;
      for (const auto& candidate : sides) {
        if (IsNull(candidate)) {
          outcome = Truth::kUnknown;
        } else if (Equal(value, candidate, false)) {  // IN compares as = does
          return negate(Truth::kTrue, predicate.negated);
        }
      }
      return negate(outcome, predicate.negated);
    }
    case Predicate::Kind::kBetween: {
      auto low = Compare(value, sides[0], machine);
      auto high = Compare(value, sides[1], machine);
      // Both bounds must be comparable, even if one alone would already rule the value out.
      if (!low || !high) return Truth::kUnknown;
      return negate(truthOf(*low >= 0 && *high <= 0), predicate.negated);
    }
    case Predicate::Kind::kLike: {
      const auto* text = std::get_if<std::string>(&value);
      const auto* pattern = std::get_if<std::string>(&sides.front());
      if (text == nullptr || pattern == nullptr) return Truth::kUnknown;
      // Padding is cut from the pattern too, as it may itself come from a padded field. Letter
      // case counts and a backslash is an ordinary character here.
      return negate(
          truthOf(LikeMatches(withoutPadding(*text), withoutPadding(*pattern), false, false)),
          predicate.negated);
    }
    default:
      return Truth::kUnknown;
  }
}

}  // namespace qivo::dbf::sql
