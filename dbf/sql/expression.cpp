/*
 * Ties the two sides of a SQL comparison to a table's fields and to parameter values, then
 * computes and compares them record by record. Bind resolves each operand and settles one type for
 * the whole expression, which Evaluate relies on when it joins or adds terms without checking them
 * again. BindComparison binds both sides, then converts a lone constant text to the other side's
 * type before the types must agree. Equal works on finished values only. Bound terms keep the
 * field pointers the header returned rather than copies, so the header has to outlive them.
 */
#include "dbf/sql/expression.hpp"

#include <algorithm>
#include <charconv>

#include "dbf/table/number_text.hpp"

namespace qivo::dbf::sql {
namespace {

Error mismatch(Type left, Type right) {
  return {ErrorKind::kTypeMismatch, std::string("Operator/operand type mismatch (") +
                                        TypeName(left) + " and " + TypeName(right) + ")"};
}

// The whole number a decimal stands for, when it has no fraction and fits 64 bits.
std::optional<std::int64_t> wholeOf(const DecimalDigits& number) {
  // A negative exponent is turned away even if the digits end in zeros. Above 18 no nonzero number
  // fits 64 bits, and the limit also keeps the string of zeros below short: digits "12" with
  // exponent 2 become "1200".
  if (number.exponent < 0 || number.exponent > 18) return std::nullopt;
  const std::string digits =
      (number.negative ? "-" : "") + number.digits + std::string(number.exponent, '0');
  std::int64_t whole = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  // Overflow shows up in the error code; the end check refuses text that was read only in part.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return whole;
}

// Turns decimal text into the number it holds (currency in exact ten-thousandths, a whole number
// exactly); false, leaving it as it is, for text that is no number.
bool numberFromText(Value& value, bool currency) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return false;
  const auto decimal = ParseDecimalText(*text);
  if (!decimal) return false;
  // Currency only where the text has no digit below 1/10000: a search for 1.00005 must not find
  // 1.0001 by rounding.
  const auto below = static_cast<std::size_t>(std::max(0, -4 - decimal->exponent));
  // For 1.00005, with digits "100005" and exponent -5, one digit lies below 1/10000; it is 5, so
  // the value is not taken as currency. With "100010" that digit is 0 and it is. The size test
  // comes first because the subtraction is unsigned and would wrap.
  const bool exactCurrency =
      below < decimal->digits.size() &&
      decimal->digits.find_first_not_of('0', decimal->digits.size() - below) == std::string::npos;
  if (currency && exactCurrency && CurrencyUnits(*decimal)) {
    value = Currency{*CurrencyUnits(*decimal)};
  } else if (auto whole = wholeOf(*decimal)) {
    // Tried before the double, which would round a whole number such as 9007199254740993 to its
    // even neighbour.
    value = *whole;
  } else if (auto number = ParseNumberText(*text)) {
    value = *number;
  } else {
    return false;
  }
  return true;
}

// Two types that meet in one comparison or one "+": the same, or one of them NULL.
std::optional<Type> common(Type a, Type b) {
  if (a == Type::kNull) return b;
  if (b == Type::kNull || a == b) return a;
  return std::nullopt;
}

// A parameter's decimal text compared with one numeric field: the number it holds, exact for
// currency (ten-thousandths) and for whole numbers.
void numberFromParameterText(BoundExpression& text, const BoundExpression& other) {
  // A quoted literal is left as text here, so comparing it with a number ends as a type mismatch;
  // only a marker standing alone is converted.
  if (text.type != Type::kCharacter || text.terms.size() != 1 || !text.terms.front().parameter) {
    return;
  }
  if (other.type != Type::kNumeric) return;
  // A sum that contains a currency field does not count: its parameter becomes a whole number or a
  // double.
  const bool currency = other.terms.size() == 1 && other.terms.front().field != nullptr &&
                        other.terms.front().field->type == 'Y';
  if (numberFromText(text.terms.front().constant, currency)) text.type = Type::kNumeric;
}

}  // namespace

Type TypeOf(const Field& field) {
  switch (field.type) {
    case 'C':
    case 'V':
    case 'M':
      return field.binary() ? Type::kBinary : Type::kCharacter;
    case 'Q':
    case 'G':
    case 'P':
    case 'W':
      return Type::kBinary;
    case 'D':
      return Type::kDate;
    case 'T':
      return Type::kDateTime;
    case 'L':
      return Type::kLogical;
    default:
      // Every type letter not listed above counts as numeric.
      return Type::kNumeric;
  }
}

Type TypeOf(const Value& value) {
  // The cases are positions of the alternatives in Value, so reordering those would misclassify
  // values without a compile error.
  switch (value.index()) {
    case 1:
      return Type::kLogical;
    case 2:
    case 3:
    case 4:
      return Type::kNumeric;
    case 5:
      return Type::kCharacter;
    case 6:
      return Type::kBinary;
    case 7:
      return Type::kDate;
    case 8:
      return Type::kDateTime;
    default:
      return Type::kNull;
  }
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kCharacter:
      return "character";
    case Type::kBinary:
      return "binary";
    case Type::kNumeric:
      return "numeric";
    case Type::kLogical:
      return "logical";
    case Type::kDate:
      return "date";
    case Type::kDateTime:
      return "datetime";
    default:
      return "NULL";
  }
}

bool BoundExpression::constant() const {
  for (const auto& term : terms) {
    if (term.field != nullptr) return false;
  }
  return true;
}

bool BoundExpression::onlyFields() const {
  for (const auto& term : terms) {
    if (term.field == nullptr) return false;
  }
  return true;
}

Result<BoundExpression> Bind(const Expression& expression, const TableHeader& header,
                             const std::vector<Value>& parameters) {
  BoundExpression bound;
  // Beside a numeric column or number, a parameter's decimal text is that number ("n + ?").
  bool numericBeside = false;
  // A pass of its own, because the marker may come before the column that makes it a number, as in
  // "? + n". Markers do not influence each other: two texts in "? + ?" stay texts and are
  // concatenated. An unknown column is passed over here and reported by the loop below.
  if (expression.terms.size() > 1) {
    for (const auto& operand : expression.terms) {
      if (const auto* column = std::get_if<ColumnRef>(&operand)) {
        const Field* field = header.FindField(column->name);
        numericBeside = numericBeside || (field != nullptr && TypeOf(*field) == Type::kNumeric);
      } else if (const auto* literal = std::get_if<Literal>(&operand)) {
        numericBeside = numericBeside || TypeOf(literal->value) == Type::kNumeric;
      }
    }
  }
  for (const auto& operand : expression.terms) {
    BoundExpression::Term term;
    if (const auto* column = std::get_if<ColumnRef>(&operand)) {
      term.field = header.FindField(column->name);
      if (term.field == nullptr) {
        return Error(ErrorKind::kColumnNotFound, "SQL: Column '" + column->name + "' is not found");
      }
    } else if (const auto* parameter = std::get_if<ParameterRef>(&operand)) {
      if (parameter->index < 0 || static_cast<std::size_t>(parameter->index) >= parameters.size()) {
        return Error(ErrorKind::kInvalidValue,
                     "Parameter " + std::to_string(parameter->index + 1) + " has no value");
      }
      term.constant = parameters[static_cast<std::size_t>(parameter->index)];
      term.parameter = true;
      // The result can be ignored: text that is no number stays character and fails the type check
      // below.
      if (numericBeside) numberFromText(term.constant, false);
    } else {
      term.constant = std::get<Literal>(operand).value;
    }
    const Type type = term.field != nullptr ? TypeOf(*term.field) : TypeOf(term.constant);
    // The first term sets the type; after that a NULL term takes on the type of the others.
    auto joined = bound.terms.empty() ? std::optional<Type>(type) : common(bound.type, type);
    if (!joined) return mismatch(bound.type, type);
    bound.type = *joined;
    bound.terms.push_back(std::move(term));
  }
  // Dates, date-times and logicals cannot be added, not even to NULL, since "date + NULL" has type
  // date. An expression of NULLs alone passes and evaluates to NULL.
  if (bound.terms.size() > 1 && bound.type != Type::kCharacter && bound.type != Type::kNumeric &&
      bound.type != Type::kBinary && bound.type != Type::kNull) {
    return Error(ErrorKind::kTypeMismatch,
                 std::string("Operator/operand type mismatch ('+' between ") +
                     TypeName(bound.type) + " values)");
  }
  return bound;
}

Result<Value> Evaluate(const BoundExpression& expression, const FieldCodec& codec,
                       const std::uint8_t* record) {
  const auto valueOf = [&](const BoundExpression::Term& term) -> Result<Value> {
    if (term.field != nullptr) return codec.Decode(*term.field, record);
    return term.constant;
  };
  // A single term keeps its value untouched, whatever its type.
  if (expression.terms.size() == 1) return valueOf(expression.terms.front());
  Value total;
  bool first = true;
  for (const auto& term : expression.terms) {
    auto value = valueOf(term);
    if (!value) return value.error();
    // Ends at the first NULL, so later terms are not decoded.
    if (IsNull(*value)) return Value(Null{});
    if (first) {
      total = std::move(*value);
      first = false;
      continue;
    }
    if (auto* text = std::get_if<std::string>(&total)) {
      *text += std::get<std::string>(*value);
    } else if (auto* bytes = std::get_if<Binary>(&total)) {
      const auto* more = std::get_if<Binary>(&*value);
      bytes->bytes += more != nullptr ? more->bytes : std::get<std::string>(*value);
    } else {
      const auto* a = std::get_if<std::int64_t>(&total);
      const auto* b = std::get_if<std::int64_t>(&*value);
      std::int64_t sum = 0;
      // Whole numbers stay exact while the sum fits 64 bits. On overflow, or when either value is
      // of another numeric kind, the total becomes a double and stays one for the remaining terms:
      // 2 + 3 gives the integer 5, adding 0.5 then gives 5.5.
      if (a != nullptr && b != nullptr && !__builtin_add_overflow(*a, *b, &sum)) {
        total = sum;
      } else {
        double x = 0;
        double y = 0;
        AsDouble(total, x);
        AsDouble(*value, y);
        total = x + y;
      }
    }
  }
  return total;
}

Result<BoundComparison> BindComparison(const Comparison& comparison, const TableHeader& header,
                                       const std::vector<Value>& parameters) {
  auto left = Bind(comparison.left, header, parameters);
  if (!left) return left.error();
  auto right = Bind(comparison.right, header, parameters);
  if (!right) return right.error();
  // A date arrives as the text of an ODBC escape when the client did not say it was a date.
  const std::pair<BoundExpression*, BoundExpression*> sides[] = {{&*left, &*right},
                                                                 {&*right, &*left}};
  // Both directions are tried, so the constant may stand on either side.
  for (const auto& [textSide, otherSide] : sides) {
    BoundExpression& text = *textSide;
    const BoundExpression& other = *otherSide;
    if (text.type != Type::kCharacter || !text.constant() || text.terms.size() != 1) continue;
    if (other.type != Type::kDate && other.type != Type::kDateTime) continue;
    // This refers to the text inside the constant, so it must not be read once the constant has
    // been overwritten.
    const auto& written = std::get<std::string>(text.terms.front().constant);
    if (other.type == Type::kDate) {
      if (auto date = ParseDateText(written)) {
        text.terms.front().constant = *date;
        text.type = Type::kDate;
      }
    } else if (auto stamp = ParseTimestampText(written)) {
      text.terms.front().constant = *stamp;
      text.type = Type::kDateTime;
    } else if (auto day = ParseDateText(written)) {
      // A bare date stands for midnight, so with = it matches only records stamped exactly at the
      // start of that day.
      text.terms.front().constant = Timestamp{*day, 0, 0, 0, 0};
      text.type = Type::kDateTime;
    }
  }
  for (const auto& [textSide, otherSide] : sides) {
    numberFromParameterText(*textSide, *otherSide);
  }
  // Text that could not be converted is refused here, as is a date against a date-time; NULL goes
  // with any type.
  if (!common(left->type, right->type)) return mismatch(left->type, right->type);
  return BoundComparison{std::move(*left), std::move(*right), comparison.exact};
}

bool Equal(const Value& left, const Value& right, bool exact) {
  if (IsNull(left) || IsNull(right)) return false;
  if (const auto* a = std::get_if<std::string>(&left)) {
    const auto* b = std::get_if<std::string>(&right);
    if (b == nullptr) return false;
    // Only as many characters as the right side has are compared, so 'abc' = 'ab' holds and an
    // empty right side matches every text.
    if (!exact && b->size() <= a->size()) return a->compare(0, b->size(), *b) == 0;
    const std::string& shorter = a->size() <= b->size() ? *a : *b;
    const std::string& longer = a->size() <= b->size() ? *b : *a;
    // The rest of the longer text must be blanks: 'ab' equals 'ab  ' but not 'ab c'. With equal
    // lengths nothing is left to search.
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           longer.find_first_not_of(' ', shorter.size()) == std::string::npos;
  }
  if (const auto* a = std::get_if<Binary>(&left)) {
    const auto* b = std::get_if<Binary>(&right);
    // Binary values get no blank padding, so differing lengths are unequal.
    return b != nullptr && a->bytes == b->bytes;
  }
  {
    const auto* a = std::get_if<std::int64_t>(&left);
    const auto* b = std::get_if<std::int64_t>(&right);
    // Compared as integers first, because large neighbouring values can become the same double.
    if (a != nullptr && b != nullptr) return *a == *b;
    double x = 0;
    double y = 0;
    if (AsDouble(left, x) && AsDouble(right, y)) return x == y;
  }
  return left == right;
}

}  // namespace qivo::dbf::sql
