/*
 * Compiles the text of an index expression into a tree of constant nodes and evaluates that tree
 * on the raw bytes of a record. The Lexer hands tokens one by one to a recursive-descent Parser,
 * which finds the fields in the table header, checks the kinds of operands and fixes the width of
 * text results. Evaluation works from the leaves up and relies on those checks without repeating
 * them. What is not known to match FoxPro exactly is refused: while compiling if the expression
 * shows it, while evaluating if it depends on the record's value.
 */
#include "dbf/table/key_expression.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

#include "dbf/table/date_time.hpp"
#include "dbf/table/number_text.hpp"

namespace qivo::dbf {

// The operation decides how many args a node has, and evaluate() indexes them without a test: none
// for fields, constants and the deletion mark, two for kConcat, kAnd, kOr and kCompare, one for
// the rest.
enum class Op {
  kField,
  kText,
  kNumber,
  kLogicalConstant,
  kUpper,
  kLower,
  kStr,
  kDtos,
  kTrim,
  kConcat,
  kNot,
  kAnd,
  kOr,
  kCompare,
  kDeletedMark
};

// Evaluation strips the left side unless this is kRight and the right side unless it is kLeft, so
// kBoth gets both.
enum class Trim { kLeft = 1, kRight = 2, kBoth = 3 };
// For numbers kEqual and kExactlyEqual mean the same; for text the parser lets kExactlyEqual alone
// through.
enum class Comparison {
  kEqual,
  kExactlyEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual
};

// One struct serves all operations, and a member has meaning just for those that set it. Nodes are
// constant once made, so copies of an expression can share them.
struct KeyExpression::Node {
  Op op = Op::kText;
  KeyKind kind = KeyKind::kCharacter;
  std::size_t width = 0;  // character results
  Field field;            // kField
  // Where the null bits of the record begin; stays 0 in a table without them, where it must not be
  // used.
  std::size_t nullFlagsOffset = 0;
  std::string text;   // kText
  double number = 0;  // kNumber, kLogicalConstant
  // The defaults are those of STR() with one argument: 10 characters and no decimals.
  int strWidth = 10;
  int strDecimals = 0;
  Trim trim = Trim::kBoth;
  Comparison comparison = Comparison::kEqual;
  bool dateTime = false;  // a T field: its key is known exactly only at midnight
  std::vector<std::shared_ptr<const Node>> args;
};

namespace {

using Node = KeyExpression::Node;
using NodePtr = std::shared_ptr<const Node>;

// Parser errors get their kind here, including those the Lexer raised as syntax errors, so a
// caller sees kNotSupported for any expression that does not parse.
Error unsupported(std::string_view expression, const std::string& why) {
  return {ErrorKind::kNotSupported,
          "expression \"" + std::string(expression) + "\" is not supported: " + why};
}

// For names and keywords. Text that goes into a key is changed by changeCase() instead, which does
// not depend on the C locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// FoxPro accepts a function name shortened to its first four letters or more.
bool namesFunction(const std::string& name, std::string_view function) {
  // UPPE stands for UPPER, while UPP is too short and UPPERS is no prefix of it. A name of three
  // letters such as STR has to be written in full.
  return name == function || (name.size() >= 4 && function.substr(0, name.size()) == name);
}

struct Token {
  enum class Type { kEnd, kWord, kNumber, kString, kSymbol } type = Type::kEnd;
  std::string text;  // words upper case; dotted words (.NOT.) with their dots
};

// Keeps a view of the text, which must outlive it. It gives up on an unclosed dot or string; other
// characters it does not know become symbols for the parser to refuse.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<Token> Next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    Token token;
    // The default token is kEnd, so calls past the end go on giving it.
    if (at_ >= text_.size()) return token;
    const char c = text_[at_];
    const auto wordChar = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_';
    };
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t start = at_;
      while (at_ < text_.size() && wordChar(text_[at_])) ++at_;
      return Token{Token::Type::kWord, upper(text_.substr(start, at_ - start))};
    }
    // A dot before a letter opens a word that runs to the next dot, as in .AND. or .T.; a dot
    // before a digit, as in .5, falls through to the numbers.
    if (c == '.' && at_ + 1 < text_.size() &&
        std::isalpha(static_cast<unsigned char>(text_[at_ + 1]))) {
      const std::size_t end = text_.find('.', at_ + 1);
      if (end == std::string_view::npos) return Error(ErrorKind::kSyntax, "a lone dot");
      const std::string word = upper(text_.substr(at_, end + 1 - at_));
      at_ = end + 1;
      return Token{Token::Type::kWord, word};
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const std::size_t start = at_;
      // Takes any run of digits and dots, 1.2.3 too, and leaves the verdict to ParseNumberText. A
      // sign is not part of a number, so -1 is refused by the parser at the minus.
      while (at_ < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) {
        ++at_;
      }
      return Token{Token::Type::kNumber, std::string(text_.substr(start, at_ - start))};
    }
    // There is no escape: the first closing mark ends the string. Another kind of mark may stand
    // inside, so [it's] holds an apostrophe.
    if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = text_.find(close, at_ + 1);
      if (end == std::string_view::npos) return Error(ErrorKind::kSyntax, "an open string");
      Token token2{Token::Type::kString, std::string(text_.substr(at_ + 1, end - at_ - 1))};
      at_ = end + 1;
      return token2;
    }
    // Tried before single characters, or <= would be read as < followed by =.
    static constexpr std::array<std::string_view, 6> kTwoCharacter = {
        "==", "<>", "!=", "<=", ">=", "->"};
    for (const auto symbol : kTwoCharacter) {
      if (text_.substr(at_, 2) == symbol) {
        at_ += 2;
        return Token{Token::Type::kSymbol, std::string(symbol)};
      }
    }
    ++at_;
    return Token{Token::Type::kSymbol, std::string(1, c)};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// One method per level of binding, from the loosest: OR, AND, NOT, comparison, +, primary. token_
// is the one token of lookahead: a level starts with it on its own first token and leaves it on
// the first token it did not use. The header, code page and names are held by reference, so a
// parser must not outlive them.
class Parser {
 public:
  Parser(std::string_view text, const TableHeader& header, const CodePage& codePage,
         const std::vector<std::string>& longNames)
      : text_(text), lexer_(text), header_(header), codePage_(codePage), longNames_(longNames) {}

  Result<NodePtr> ParseAll() {
    // Loads the first token, which the parse methods expect to find in token_.
    if (auto ok = advance(); !ok) return ok.error();
    auto node = parseOr();
    if (!node) return node;
    // A level stops at a token it cannot use without complaint, so leftovers such as the second
    // word of "A B" are caught here.
    if (token_.type != Token::Type::kEnd) return fail("\"" + token_.text + "\" is not expected");
    return node;
  }

 private:
  Error fail(const std::string& why) const { return unsupported(text_, why); }

  Status advance() {
    auto next = lexer_.Next();
    if (!next) return fail(next.error().message());
    token_ = std::move(*next);
    return {};
  }

  bool isWord(std::string_view a, std::string_view b = {}) const {
    return token_.type == Token::Type::kWord &&
           (token_.text == a || (!b.empty() && token_.text == b));
  }
  bool isSymbol(std::string_view symbol) const {
    return token_.type == Token::Type::kSymbol && token_.text == symbol;
  }

  static NodePtr make(Node node) { return std::make_shared<const Node>(std::move(node)); }

  Result<NodePtr> logical(Op op, NodePtr left, NodePtr right) {
    if (left->kind != KeyKind::kLogical || right->kind != KeyKind::kLogical) {
      return fail("AND, OR and NOT need logical operands");
    }
    Node node;
    node.op = op;
    node.kind = KeyKind::kLogical;
    node.args = {std::move(left), std::move(right)};
    return make(std::move(node));
  }

  // operand { op operand }, for the logical operators written `.OR.`/`OR` and `.AND.`/`AND`.
  Result<NodePtr> parseChain(Op op, std::string_view dotted, std::string_view bare,
                             Result<NodePtr> (Parser::*operand)()) {
    auto left = (this->*operand)();
    if (!left) return left;
    // Folds to the left: A OR B OR C becomes (A OR B) OR C. The kinds are checked at each step, so
    // the error comes at the first operand that is not logical.
    while (isWord(dotted, bare)) {
      if (auto ok = advance(); !ok) return ok.error();
      auto right = (this->*operand)();
      if (!right) return right;
      left = logical(op, *left, *right);
      if (!left) return left;
    }
    return left;
  }

  Result<NodePtr> parseOr() { return parseChain(Op::kOr, ".OR.", "OR", &Parser::parseAnd); }
  Result<NodePtr> parseAnd() { return parseChain(Op::kAnd, ".AND.", "AND", &Parser::parseNot); }

  // Calls itself for the operand, which allows NOT NOT x. As the level below is the comparison,
  // NOT A = B negates the whole comparison, while NOT A AND B negates A alone.
  Result<NodePtr> parseNot() {
    if (isWord(".NOT.", "NOT") || isSymbol("!")) {
      if (auto ok = advance(); !ok) return ok.error();
      auto operand = parseNot();
      if (!operand) return operand;
      if ((*operand)->kind != KeyKind::kLogical) return fail("NOT needs a logical operand");
      Node node;
      node.op = Op::kNot;
      node.kind = KeyKind::kLogical;
      node.args = {*operand};
      return make(std::move(node));
    }
    return parseComparison();
  }

  std::optional<Comparison> comparisonSymbol() const {
    if (token_.type != Token::Type::kSymbol) return std::nullopt;
    const std::string& s = token_.text;
    if (s == "=") return Comparison::kEqual;
    if (s == "==") return Comparison::kExactlyEqual;
    if (s == "<>" || s == "!=" || s == "#") return Comparison::kNotEqual;
    if (s == "<") return Comparison::kLess;
    if (s == "<=") return Comparison::kLessEqual;
    if (s == ">") return Comparison::kGreater;
    if (s == ">=") return Comparison::kGreaterEqual;
    return std::nullopt;
  }

  // Takes one comparison at most: in A < B < C the second < is left over and the expression is
  // refused.
  Result<NodePtr> parseComparison() {
    auto left = parseSum();
    if (!left) return left;
    const auto comparison = comparisonSymbol();
    if (!comparison) return left;
    if (auto ok = advance(); !ok) return ok.error();
    auto right = parseSum();
    if (!right) return right;
    const KeyKind kind = (*left)->kind;
    const bool numeric = kind == KeyKind::kInteger || kind == KeyKind::kNumber;
    const bool rightNumeric =
        (*right)->kind == KeyKind::kInteger || (*right)->kind == KeyKind::kNumber;
    // Comparing text with = or <> depends on SET EXACT; == does not.
    const bool text = kind == KeyKind::kCharacter && (*right)->kind == KeyKind::kCharacter &&
                      *comparison == Comparison::kExactlyEqual;
    // Dates and logicals cannot be compared, nor text with a number. compare() relies on this, as
    // it looks at the kind of its left operand alone.
    if (!(numeric && rightNumeric) && !text) {
      return fail("only numbers, or text with ==, can be compared");
    }
    Node node;
    node.op = Op::kCompare;
    node.kind = KeyKind::kLogical;
    node.comparison = *comparison;
    node.args = {*left, *right};
    return make(std::move(node));
  }

  Result<NodePtr> parseSum() {
    auto left = parsePrimary();
    if (!left) return left;
    while (isSymbol("+")) {
      if (auto ok = advance(); !ok) return ok.error();
      auto right = parsePrimary();
      if (!right) return right;
      if ((*left)->kind != KeyKind::kCharacter || (*right)->kind != KeyKind::kCharacter) {
        return fail("+ joins text only (numeric arithmetic is not supported)");
      }
      Node node;
      node.op = Op::kConcat;
      node.kind = KeyKind::kCharacter;
      // Widths add up, as operands keep their full length: a field of 10 joined to STR(N, 5) gives
      // 15.
      node.width = (*left)->width + (*right)->width;
      node.args = {*left, *right};
      left = make(std::move(node));
    }
    return left;
  }

  Result<NodePtr> parsePrimary() {
    if (isSymbol("(")) {
      if (auto ok = advance(); !ok) return ok.error();
      auto inner = parseOr();
      if (!inner) return inner;
      if (!isSymbol(")")) return fail("a parenthesis is not closed");
      if (auto ok = advance(); !ok) return ok.error();
      return inner;
    }
    if (token_.type == Token::Type::kString) {
      Node node;
      node.op = Op::kText;
      // Keys are bytes in the table's code page, so the constant is converted once here and its
      // width counts the converted bytes.
      auto bytes = codePage_.Encode(token_.text);
      if (!bytes) return fail("a constant outside the table's code page");
      node.text = *bytes;
      node.width = node.text.size();
      if (auto ok = advance(); !ok) return ok.error();
      return make(std::move(node));
    }
    if (token_.type == Token::Type::kNumber) {
      auto number = ParseNumberText(token_.text);
      if (!number) return fail("\"" + token_.text + "\" is not a number");
      Node node;
      node.op = Op::kNumber;
      node.kind = KeyKind::kNumber;
      node.number = *number;
      if (auto ok = advance(); !ok) return ok.error();
      return make(std::move(node));
    }
    if (isWord(".T.", ".F.")) {
      Node node;
      node.op = Op::kLogicalConstant;
      node.kind = KeyKind::kLogical;
      node.number = token_.text == ".T." ? 1 : 0;
      if (auto ok = advance(); !ok) return ok.error();
      return make(std::move(node));
    }
    // Dotted words that reach this point are operators out of place, such as an .AND. with nothing
    // before it.
    if (token_.type != Token::Type::kWord || token_.text.front() == '.') {
      return fail("\"" + token_.text + "\" is not expected");
    }
    const std::string name = token_.text;
    if (auto ok = advance(); !ok) return ok.error();
    // The parenthesis makes the difference between a function and a field, so a field may bear the
    // name of a function.
    if (isSymbol("(")) return parseCall(name);
    if (isSymbol(".") || isSymbol("->")) return fail("fields of other tables (" + name + ")");
    return fieldNamed(name);
  }

  Result<NodePtr> fieldNamed(const std::string& name) {
    const Field* found = nullptr;
    std::size_t user = 0;
    for (const auto& field : header_.fields) {
      // Long names are listed for the user's fields alone. System fields must not advance the
      // count, or the names after them would go to the wrong fields.
      if (field.system()) continue;
      if (user < longNames_.size() && upper(longNames_[user]) == name) found = &field;
      ++user;
    }
    // The names in the header count just when there are no long names at all; otherwise a name
    // missing from the long ones is an error, even if the header has it.
    if (found == nullptr && longNames_.empty()) found = header_.FindField(name);
    if (found == nullptr) return fail("\"" + lower(name) + "\" is not a field of the table");
    Node node;
    node.op = Op::kField;
    node.field = *found;
    if (header_.nullFlags) node.nullFlagsOffset = header_.fields[*header_.nullFlags].offset;
    // The kind decides what may be done with the value, not how it is stored: N and F hold digits
    // and B a binary double, yet all three are numbers, and readField() tells them apart again.
    switch (found->type) {
      case 'C':
        node.kind = KeyKind::kCharacter;
        node.width = found->length;
        break;
      case 'I':
        node.kind = KeyKind::kInteger;
        break;
      case 'N':
      case 'F':
      case 'B':
        node.kind = KeyKind::kNumber;
        break;
      case 'D':
        node.kind = KeyKind::kDate;
        break;
      case 'T':
        // Shares the kind of D, so DTOS() accepts it; the flag lets callers tell the two apart.
        node.kind = KeyKind::kDate;
        node.dateTime = true;
        break;
      case 'L':
        node.kind = KeyKind::kLogical;
        break;
      default:
        return fail("field " + lower(name) + " of type " + std::string(1, found->type) +
                    " (keys of this type are not known exactly)");
    }
    return make(std::move(node));
  }

  // Entered with token_ on the opening parenthesis and left with it after the closing one. An
  // argument may be a whole expression.
  Result<std::vector<NodePtr>> arguments() {
    std::vector<NodePtr> args;
    if (auto ok = advance(); !ok) return ok.error();  // the parenthesis
    if (isSymbol(")")) {
      if (auto ok = advance(); !ok) return ok.error();
      return args;
    }
    for (;;) {
      auto arg = parseOr();
      if (!arg) return arg.error();
      args.push_back(*arg);
      if (isSymbol(")")) break;
      if (!isSymbol(",")) return fail("a call is not closed");
      if (auto ok = advance(); !ok) return ok.error();
    }
    if (auto ok = advance(); !ok) return ok.error();
    return args;
  }

  // The width of a key must be known before any record is read, so a literal is required, not a
  // field or a computed value. The limit of 255 is checked before the cast to int.
  static std::optional<int> wholeConstant(const NodePtr& node) {
    if (node->op != Op::kNumber || node->number != std::floor(node->number) || node->number < 0 ||
        node->number > 255) {
      return std::nullopt;
    }
    return static_cast<int>(node->number);
  }

  Result<NodePtr> parseCall(const std::string& name) {
    auto args = arguments();
    if (!args) return args.error();
    Node node;
    // A node starts as text, so the functions that give text set no kind; DELETED() has to.
    node.args = *args;
    const auto oneOf = [&](KeyKind kind) {
      return node.args.size() == 1 && node.args[0]->kind == kind;
    };
    if (namesFunction(name, "UPPER") || namesFunction(name, "LOWER")) {
      if (!oneOf(KeyKind::kCharacter)) return fail(name + "() takes one text");
      // The case mapping is known exactly for Windows-1252 only.
      if (codePage_.number() != 1252) {
        return fail(name + "() on code page " + std::to_string(codePage_.number()));
      }
      node.op = namesFunction(name, "UPPER") ? Op::kUpper : Op::kLower;
      node.width = node.args[0]->width;
      return make(std::move(node));
    }
    if (namesFunction(name, "STR")) {
      if (node.args.empty() || node.args.size() > 3 ||
          (node.args[0]->kind != KeyKind::kNumber && node.args[0]->kind != KeyKind::kInteger)) {
        return fail("STR() takes a number, a width and decimals");
      }
      // STR(N) keeps width 10 and no decimals, STR(N, 8) changes the width, STR(N, 8, 2) both. A
      // width of 0 is refused, decimals of 0 are not.
      if (node.args.size() >= 2) {
        auto width = wholeConstant(node.args[1]);
        if (!width || *width == 0) return fail("STR() with a width that is not a constant");
        node.strWidth = *width;
      }
      if (node.args.size() == 3) {
        auto decimals = wholeConstant(node.args[2]);
        if (!decimals) return fail("STR() with decimals that are not a constant");
        node.strDecimals = *decimals;
      }
      // The constants now live in the node; dropping them leaves the number as the one argument to
      // evaluate.
      node.args.resize(1);
      node.op = Op::kStr;
      node.width = static_cast<std::size_t>(node.strWidth);
      return make(std::move(node));
    }
    if (namesFunction(name, "DTOS")) {
      if (!oneOf(KeyKind::kDate)) return fail("DTOS() takes one date");
      node.op = Op::kDtos;
      node.width = 8;
      return make(std::move(node));
    }
    if (namesFunction(name, "ALLTRIM") || namesFunction(name, "LTRIM") ||
        namesFunction(name, "RTRIM") || name == "TRIM") {
      if (!oneOf(KeyKind::kCharacter)) return fail(name + "() takes one text");
      node.op = Op::kTrim;
      node.trim = namesFunction(name, "ALLTRIM") ? Trim::kBoth
                  : namesFunction(name, "LTRIM") ? Trim::kLeft
                                                 : Trim::kRight;
      // The width before trimming stays as the upper bound, since the result's own length differs
      // from record to record.
      node.width = node.args[0]->width;
      return make(std::move(node));
    }
    if (namesFunction(name, "DELETED")) {
      if (!node.args.empty()) return fail("DELETED() with an argument (another work area)");
      node.op = Op::kDeletedMark;
      node.kind = KeyKind::kLogical;
      return make(std::move(node));
    }
    return fail("function " + name + "()");
  }

  std::string_view text_;
  Lexer lexer_;
  const TableHeader& header_;
  const CodePage& codePage_;
  const std::vector<std::string>& longNames_;
  Token token_;
};

// A trimmed result has a length that varies with the record: FoxPro pads it again to the key's
// length, which is only sound when nothing is joined after it.
bool trimOnlyOutermost(const Node& node, bool outermost) {
  if (node.op == Op::kTrim && !outermost) return false;
  // Just a trim hands its place on to its argument: ALLTRIM(LTRIM(C)) passes, while
  // UPPER(ALLTRIM(C)) and TRIM(C) + D are refused.
  const bool passes = node.op == Op::kTrim;
  for (const auto& arg : node.args) {
    if (!trimOnlyOutermost(*arg, passes && outermost)) return false;
  }
  return true;
}

bool any(const Node& node, bool (*test)(const Node&)) {
  if (test(node)) return true;
  for (const auto& arg : node.args) {
    if (any(*arg, test)) return true;
  }
  return false;
}

// Windows-1252 capitals and small letters that differ by 0x20: ASCII and the Latin-1 block.
// š, œ, ž, ÿ and their capitals lie elsewhere; FoxPro's mapping of them is not verified, so a
// value holding one is refused rather than guessed.
constexpr std::string_view kUnverifiedCase = "\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xFF";

Result<std::string> changeCase(std::string text, bool toUpper) {
  for (auto& c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Refused in both directions, even for a character that already has the wanted case.
    if (kUnverifiedCase.find(static_cast<char>(b)) != std::string_view::npos) {
      return Error(ErrorKind::kNotSupported,
                   "FoxPro's case of character " + std::to_string(b) + " is not known exactly");
    }
    // The two exceptions, 0xF7 and 0xD7, are the division and multiplication signs, which sit
    // among the letters. In between, 0xE9 (é) becomes 0xC9 (É) and back; 0xDF (ß) is in neither
    // range and stays.
    const bool small = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
    const bool capital = (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
    if (toUpper && small) c = static_cast<char>(b - 0x20);
    if (!toUpper && capital) c = static_cast<char>(b + 0x20);
  }
  return text;
}

bool fieldIsNull(const Node& node, const std::uint8_t* record) {
  if (!node.field.nullable()) return false;
  const int bit = node.field.nullBit;
  // Eight fields share a byte, the lowest bit first: null bit 10 is bit 2 of the second byte.
  return (record[node.nullFlagsOffset + static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
}

Result<KeyValue> readField(const Node& node, const std::uint8_t* record) {
  KeyValue value;
  value.kind = node.kind;
  // Tested before the bytes are looked at, so whatever a NULL field holds cannot be reported as
  // damage.
  if (fieldIsNull(node, record)) {
    value.null = true;
    return value;
  }
  const Field& field = node.field;
  const std::uint8_t* p = record + field.offset;
  const std::string_view raw(reinterpret_cast<const char*>(p), field.length);
  switch (field.type) {
    case 'C':
      // Trailing spaces are kept: the widths summed by the parser count on the full length.
      value.text = std::string(raw);
      break;
    case 'I':
      // The bytes are read unsigned and then taken as signed: FF FF FF FF gives -1.
      value.number = static_cast<std::int32_t>(ReadU32(p));
      break;
    case 'B': {
      std::uint64_t bits = 0;
      // Put together from the lowest byte up, so the result does not depend on the machine's byte
      // order; memcpy then takes the bits as a double.
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      std::memcpy(&value.number, &bits, sizeof value.number);
      break;
    }
    case 'N':
    case 'F': {
      auto number = ParseNumericField(raw);
      if (!number) {
        return Error(ErrorKind::kDamaged,
                     "field " + field.name + " holds \"" + std::string(raw) + "\", not a number");
      }
      value.number = *number;
      break;
    }
    case 'D': {
      if (raw.find_first_not_of(' ') == std::string_view::npos) break;  // empty date: 0
      auto date = ParseDateDigits(raw);
      if (!date) {
        return Error(ErrorKind::kDamaged,
                     "field " + field.name + " holds \"" + std::string(raw) + "\", not a date");
      }
      // Dates are carried as day numbers, with 0 left for the empty date, which DTOS() turns into
      // spaces.
      value.number = static_cast<double>(JulianDay(*date));
      break;
    }
    case 'T': {
      // Day and milliseconds; FoxPro rounds keys with a time of day in a way not reproduced.
      const std::uint32_t day = ReadU32(p);
      if (ReadU32(p + 4) != 0) {
        return Error(
            ErrorKind::kNotSupported,
            "field " + field.name + " holds a time of day, whose key is not known exactly");
      }
      value.number = day;
      break;
    }
    case 'L':
      // Anything else, a blank or a question mark included, counts as false.
      value.truth = raw == "T" || raw == "t" || raw == "Y" || raw == "y";
      break;
    default:
      break;
  }
  return value;
}

// STR(n, w, d): right aligned in w characters. FoxPro falls back to fewer decimals or to
// scientific notation when the number does not fit; those forms are not reproduced.
Result<std::string> strText(const Node& node, const KeyValue& operand) {
  // Integers take the overload for whole numbers, so they do not pass through floating-point
  // formatting.
  const std::string text =
      operand.kind == KeyKind::kInteger
          ? FixedText(static_cast<std::int64_t>(operand.number), node.strDecimals)
          : FixedText(operand.number, node.strDecimals);
  const auto width = static_cast<std::size_t>(node.strWidth);
  // A text that fills the width exactly still passes. With any other result than exactly this
  // width, the key's fixed length would not hold.
  if (text.size() > width) {
    return Error(ErrorKind::kOutOfRange,
                 "STR() of " + text + " does not fit " + std::to_string(width) + " characters");
  }
  return std::string(width - text.size(), ' ') + text;
}

bool compare(Comparison comparison, const KeyValue& a, const KeyValue& b) {
  // Lengths count here too, so "AB" and "AB" followed by a space differ.
  if (a.kind == KeyKind::kCharacter) return a.text == b.text;  // == only
  switch (comparison) {
    case Comparison::kEqual:
    case Comparison::kExactlyEqual:
      return a.number == b.number;
    case Comparison::kNotEqual:
      return a.number != b.number;
    case Comparison::kLess:
      return a.number < b.number;
    case Comparison::kLessEqual:
      return a.number <= b.number;
    case Comparison::kGreater:
      return a.number > b.number;
    case Comparison::kGreaterEqual:
      return a.number >= b.number;
  }
  return false;
}

Result<KeyValue> evaluate(const Node& node, const std::uint8_t* record) {
  if (node.op == Op::kField) return readField(node, record);
  KeyValue value;
  value.kind = node.kind;
  std::vector<KeyValue> args;
  // All arguments are evaluated before the operator is applied, so an error on the right of OR is
  // reported even when the left is true.
  for (const auto& arg : node.args) {
    auto evaluated = evaluate(*arg, record);
    if (!evaluated) return evaluated;
    // NULL spreads through every function and operator of a key.
    if (evaluated->null && node.op != Op::kAnd && node.op != Op::kOr && node.op != Op::kNot) {
      value.null = true;
      return value;
    }
    args.push_back(std::move(*evaluated));
  }
  switch (node.op) {
    case Op::kText:
      value.text = node.text;
      break;
    case Op::kNumber:
      value.number = node.number;
      break;
    case Op::kLogicalConstant:
      value.truth = node.number != 0;
      break;
    case Op::kUpper:
    case Op::kLower: {
      auto changed = changeCase(args[0].text, node.op == Op::kUpper);
      if (!changed) return changed.error();
      value.text = std::move(*changed);
      break;
    }
    case Op::kStr: {
      auto text = strText(node, args[0]);
      if (!text) return text.error();
      value.text = std::move(*text);
      break;
    }
    case Op::kDtos:
      // Day 0 is the empty date and gives eight spaces, keeping the width; day 2451545 gives
      // 20000101.
      value.text = args[0].number == 0
                       ? std::string(8, ' ')
                       : DateDigits(DateOfJulianDay(static_cast<std::int64_t>(args[0].number)));
      break;
    case Op::kTrim: {
      // Spaces alone are stripped. A text of nothing but spaces becomes empty, and filling the
      // result up again is left to whoever builds the key.
      std::string_view text = args[0].text;
      if (node.trim != Trim::kRight) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      }
      if (node.trim != Trim::kLeft) {
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      }
      value.text = std::string(text);
      break;
    }
    case Op::kConcat:
      value.text = args[0].text + args[1].text;
      break;
    case Op::kNot:
      // NOT of NULL is false, just like NOT of true.
      value.truth = !args[0].null && !args[0].truth;
      break;
    case Op::kAnd:
      value.truth = args[0].truth && args[1].truth;
      break;
    case Op::kOr:
      value.truth = args[0].truth || args[1].truth;
      break;
    case Op::kCompare:
      value.truth = compare(node.comparison, args[0], args[1]);
      break;
    case Op::kDeletedMark:
      // The mark is the first byte of the record, before the fields.
      value.truth = record[0] == static_cast<std::uint8_t>(kDeleted);
      break;
    // Handled at the top, before the arguments; listed so that the switch covers all operations.
    case Op::kField:
      break;
  }
  return value;
}

}  // namespace

Result<KeyExpression> KeyExpression::Compile(std::string_view text, const TableHeader& header,
                                             const CodePage& codePage,
                                             const std::vector<std::string>& longNames) {
  Parser parser(text, header, codePage, longNames);
  auto root = parser.ParseAll();
  if (!root) return root.error();
  // Needs the finished tree: while a trim is being parsed it is not known yet whether something
  // will be joined to it.
  if (!trimOnlyOutermost(**root, true)) {
    return unsupported(text, "a trimmed value joined to others has no fixed length");
  }
  return KeyExpression(std::move(*root));
}

KeyKind KeyExpression::kind() const noexcept { return root_->kind; }
// Has meaning for text alone and is 0 for other kinds. Under a trim it is the longest possible
// result, not the actual one.
std::size_t KeyExpression::width() const noexcept { return root_->width; }
// Walks the tree with a stack of its own and lists a field once however often it is read: UPPER(A)
// + A gives one offset. The seek takes the length of the list as the number of fields read. The
// order is not that of the text.
std::vector<std::uint32_t> KeyExpression::FieldOffsets() const {
  std::vector<std::uint32_t> offsets;
  std::vector<const Node*> pending{root_.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->op == Op::kField &&
        std::find(offsets.begin(), offsets.end(), node->field.offset) == offsets.end()) {
      offsets.push_back(node->field.offset);
    }
    for (const auto& arg : node->args) pending.push_back(arg.get());
  }
  return offsets;
}

// The deletion mark is no field and is missing from FieldOffsets(), so a caller that must know all
// a key depends on has to ask this as well.
bool KeyExpression::usesDeleted() const noexcept {
  return any(*root_, [](const Node& node) { return node.op == Op::kDeletedMark; });
}
// One nullable field anywhere in the tree is enough, and the index builder then adds a null byte
// to the key, except in candidate tags.
bool KeyExpression::nullable() const noexcept {
  return any(*root_,
             [](const Node& node) { return node.op == Op::kField && node.field.nullable(); });
}
// Goes by the type of the fields, not by their values: a T field counts even if its records all
// hold midnight.
bool KeyExpression::usesDateTime() const noexcept {
  return any(*root_, [](const Node& node) { return node.dateTime; });
}

// The record must begin with its deletion mark and be whole, as field offsets count from that
// byte. An error concerns this record's values; another record may still evaluate.
Result<KeyValue> KeyExpression::Evaluate(const std::uint8_t* record) const {
  return evaluate(*root_, record);
}

}  // namespace qivo::dbf
