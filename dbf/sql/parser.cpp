/*
 * Turns the text of one SQL statement into a statement object plus its number of parameter
 * markers, by recursive descent without backtracking. Parse() first has tokenize() cut the whole
 * text into tokens; Parser::statement() then picks a method by the leading keyword, and the clause
 * methods below it share one cursor, one marker counter and one nesting depth. The first error
 * ends the parse, so no method restores that shared state after a failure. Errors separate
 * malformed text from features the driver leaves out. Table and column names are taken as written,
 * without checking that they exist.
 */
#include "dbf/sql/parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/date_time.hpp"
#include "dbf/table/number_text.hpp"

namespace qivo::dbf::sql {
namespace {

// The largest signed 16-bit number, the width in which ODBC returns a parameter count: 32767
// markers pass, 32768 are refused.
constexpr int kMostParameters = 32767;

// One lexical piece of the statement. It holds its own copy of the characters, so the parser does
// not depend on the source text staying alive.
struct Token {
  // kWord covers keywords, bare names and the dotted logical literals alike; the parser decides
  // from the context. kQuoted is a name in backquotes, which is never taken for a keyword. kEnd
  // closes the list.
  enum class Kind { kEnd, kWord, kQuoted, kString, kNumber, kParameter, kSymbol, kBraces };
  Kind kind = Kind::kEnd;
  std::string text;  // words as written, strings unescaped, braces whole
  // Byte offset of the token's first character, counted from 0; syntax() adds 1 when it shows it.
  std::size_t position = 0;
};

// The cast matters: the <cctype> functions are undefined for a negative char, which a byte above
// 127 can be.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Folds case byte by byte for comparing keywords and for messages. Names of tables and columns are
// stored from the token itself, so they keep the spelling of the statement.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// `position` is the 0-based offset from a token; an error at the very start is reported as
// character 1.
Error syntax(const std::string& what, std::size_t position) {
  return {ErrorKind::kSyntax,
          "Syntax error: " + what + " (at character " + std::to_string(position + 1) + ")"};
}

// For statements that are understood but not offered. The separate error kind lets a caller tell
// them from mistyped SQL.
Error notSupported(const std::string& what) {
  return {ErrorKind::kNotSupported, what + " is not supported by this DBF driver"};
}

// Cuts the text from left to right, deciding each token's kind from its first character or two.
// The order of the tests counts: a dot before a digit must be tried as a number before the dot is
// tried as a logical literal or a symbol. On success the list has at least one token, the closing
// kEnd.
Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token token;
    token.position = i;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t end = i;
      while (end < text.size() && wordChar(text[end])) ++end;
      token.kind = Token::Kind::kWord;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      std::size_t end = i;
      // Takes any run of digits and dots, so `1.2.3` becomes one token; whether it is a number is
      // decided later, by whoever converts the text.
      while (end < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        ++end;
      }
      // The exponent is taken only when a digit follows the `e` and its optional sign. `12e+3` is
      // one token, while `12e` gives the number `12` and then the word `e`.
      if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        if (exponent < text.size() && std::isdigit(static_cast<unsigned char>(text[exponent]))) {
          end = exponent;
          while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        }
      }
      token.kind = Token::Kind::kNumber;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else if (c == '\'' || c == '"') {
      std::string value;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == c) {
          // A doubled quote stands for one quote inside the literal: 'it''s' gives it's. The other
          // kind of quote needs no doubling, because only the opening character `c` can close the
          // literal.
          if (j + 1 < text.size() && text[j + 1] == c) {
            value += c;
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += text[j++];
      }
      if (!closed) return syntax("a text literal has no closing quote", i);
      token.kind = Token::Kind::kString;
      token.text = std::move(value);
      i = j;
    } else if (c == '`') {
      // Backquotes have no escape: the next one closes the name. Empty names are refused here, so
      // a name token has at least one character.
      const auto close = text.find('`', i + 1);
      if (close == std::string_view::npos) return syntax("a name has no closing backquote", i);
      token.kind = Token::Kind::kQuoted;
      token.text = std::string(text.substr(i + 1, close - i - 1));
      if (token.text.empty()) return syntax("an empty name", i);
      i = close + 1;
    } else if (c == '{') {
      const auto close = text.find('}', i + 1);
      if (close == std::string_view::npos) return syntax("a brace has no closing brace", i);
      token.kind = Token::Kind::kBraces;
      // The braces stay in the text, since literal() passes the whole of it to the date and
      // timestamp parsers.
      token.text = std::string(text.substr(i, close - i + 1));
      i = close + 1;
    } else if (c == '?') {
      token.kind = Token::Kind::kParameter;
      token.text = "?";
      ++i;
    } else if (c == '.' && i + 2 < text.size() && text[i + 2] == '.' &&
               std::strchr("TtFfYyNn", text[i + 1]) != nullptr) {
      token.kind = Token::Kind::kWord;  // FoxPro's logical literals .T. .F.
      token.text = std::string(text.substr(i, 3));
      i += 3;
    } else {
      // Two-character operators win over their first character: `a<=1` gives `<=`, not `<` and
      // `=`. The token's length then says how far to advance.
      static constexpr std::string_view kDouble[] = {"==", "<=", ">=", "<>", "!="};
      token.kind = Token::Kind::kSymbol;
      token.text = std::string(1, c);
      for (const auto& pair : kDouble) {
        if (text.substr(i, 2) == pair) token.text = std::string(pair);
      }
      // Symbols the grammar has no use for, such as `%` or `$`, are let through here so that
      // unsupportedHere() can name them in a clearer error.
      if (std::strchr("(),*+-=<>!#;./$%", c) == nullptr) {
        return syntax("unexpected character '" + std::string(1, c) + "'", i);
      }
      i += token.text.size();
    }
    tokens.push_back(std::move(token));
  }
  // The end marker lets the parser look ahead without bounds checks of its own, and gives errors
  // about a cut-off statement a position just past the text.
  Token end;
  end.position = text.size();
  tokens.push_back(end);
  return tokens;
}

// Reads one statement from a token list and is used once: the cursor and counters are not reset.
// Methods that test (isWord, isSymbol) leave the cursor alone; the expect methods move it only on
// success. Callers test for optional clauses first and then consume them.
class Parser {
 public:
  // `tokens` must end with a kEnd token, as tokenize() leaves it; peek() and next() compute with
  // size() - 1 and rely on the list not being empty.
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The entry point. The keyword is only looked at here: each method it calls consumes its own
  // leading words. Afterwards the whole text must have been used up, so trailing words are an
  // error and not ignored.
  Result<ParsedStatement> statement() {
    const Token& first = peek();
    if (first.kind != Token::Kind::kWord)
      return syntax("a statement must start with a keyword", first.position);
    const std::string keyword = upper(first.text);
    // A placeholder: each branch below either assigns it or returns, so this empty message does
    // not reach the caller.
    Result<Statement> parsed = Error(ErrorKind::kSyntax, "");
    if (keyword == "SELECT") {
      parsed = select();
    } else if (keyword == "INSERT") {
      parsed = insert();
    } else if (keyword == "UPDATE") {
      parsed = update();
    } else if (keyword == "DELETE") {
      parsed = deleteFrom();
    } else if (keyword == "DROP") {
      // Removing the files under FoxPro users who have the table open would lose their work.
      return notSupported("DROP (the tables are shared with FoxPro, which may have them open)");
    } else if (keyword == "CREATE" && isWord("TABLE", 1)) {
      parsed = createTable();
    } else if (keyword == "SET") {
      parsed = set();
    } else {
      return notSupported("The statement " + keyword);
    }
    if (!parsed) return parsed.error();
    // One closing semicolon is allowed. A second one, or another statement after it, fails in
    // expectEnd().
    if (peek().kind == Token::Kind::kSymbol && peek().text == ";") next();
    if (auto end = expectEnd(); !end) return end.error();
    // ODBC counts parameters in 16 bits.
    if (parameters_ > kMostParameters) {
      return notSupported("A statement with more than " + std::to_string(kMostParameters) +
                          " parameter markers");
    }
    return ParsedStatement{std::move(*parsed), parameters_};
  }

 private:
  // Looking past the end yields the kEnd token again, so a test several tokens ahead is valid
  // anywhere in the statement.
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
  }
  // Returns the current token and steps past it, but stays on kEnd. The reference remains valid
  // after further steps, because the list is not changed during the parse; many methods keep one
  // across later calls.
  const Token& next() {
    const Token& token = peek();
    if (position_ < tokens_.size() - 1) ++position_;
    return token;
  }
  // `word` must be given in capitals, since only the token's side is folded. A backquoted name
  // does not match, so `ORDER` in backquotes can name a column.
  bool isWord(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::kWord && upper(peek(ahead).text) == word;
  }
  bool isSymbol(std::string_view symbol) const {
    return peek().kind == Token::Kind::kSymbol && peek().text == symbol;
  }
  // On a mismatch the cursor stays on the offending token, so a caller can still look at it for a
  // better message, as select() does for FROM.
  Status expectWord(std::string_view word) {
    if (!isWord(word))
      return syntax("expected " + std::string(word) + shownNear(), peek().position);
    next();
    return {};
  }
  Status expectSymbol(std::string_view symbol) {
    if (!isSymbol(symbol)) {
      return syntax("expected '" + std::string(symbol) + "'" + shownNear(), peek().position);
    }
    next();
    return {};
  }
  // The tail of a message, with its own leading space. The kEnd token has no text to show and gets
  // a wording of its own.
  std::string shownNear() const {
    const Token& token = peek();
    if (token.kind == Token::Kind::kEnd) return " before the end of the statement";
    return " near '" + token.text + "'";
  }

  // Words that name something this driver leaves out, wherever one turns up unexpected.
  std::optional<Error> unsupportedHere() const {
    // GROUP and HAVING are listed although select() reads them: they arrive here only out of
    // place, such as after an UPDATE's WHERE.
    static constexpr std::string_view kWords[] = {"GROUP", "HAVING",   "JOIN",      "INNER", "LEFT",
                                                  "RIGHT", "OUTER",    "UNION",     "LIMIT", "INTO",
                                                  "WHILE", "NOFILTER", "READWRITE", "FOR"};
    const Token& token = peek();
    if (token.kind == Token::Kind::kWord) {
      const std::string word = upper(token.text);
      for (const auto& candidate : kWords) {
        if (word == candidate) return notSupported("'" + word + "'");
      }
    }
    if (token.kind == Token::Kind::kSymbol) {
      // Reached when a value ends before the operator: in `WHERE a = b - 1` the condition stops
      // after `b`, and the `-` left over is reported from expectEnd().
      static constexpr std::string_view kOperators[] = {"$", "-", "*", "/", "%"};
      for (const auto& candidate : kOperators) {
        if (token.text == candidate) {
          return Error(ErrorKind::kNotSupported,
                       "The operator '" + token.text +
                           "' is not supported by this DBF driver (only + is, and comparisons "
                           "in WHERE)");
        }
      }
      // Comparisons are consumed by test(), so one that is found here stands where no condition is
      // being started, such as in a SELECT list.
      static constexpr std::string_view kComparisons[] = {"<",  ">", "<=", ">=", "<>",
                                                          "!=", "#", "==", "="};
      for (const auto& candidate : kComparisons) {
        if (token.text == candidate) {
          return Error(ErrorKind::kNotSupported, "The comparison '" + token.text +
                                                     "' is supported by this DBF driver only "
                                                     "in WHERE");
        }
      }
    }
    return std::nullopt;
  }

  // Prefers naming a feature that is left out to a bare syntax error: `SELECT * FROM t LIMIT 5`
  // parses up to `t`, and the leftover LIMIT is reported as not supported.
  Status expectEnd() {
    if (peek().kind == Token::Kind::kEnd) return {};
    if (auto unsupported = unsupportedHere()) return *unsupported;
    return syntax("unexpected" + shownNear(), peek().position);
  }

  // Takes a backquoted name or any word, keywords included, so callers must test for the keywords
  // they allow before calling it. `what` completes the message "expected ...".
  Result<std::string> name(const char* what) {
    const Token& token = peek();
    // Words starting with a dot are the logical literals such as .T. and cannot be names.
    if (token.kind == Token::Kind::kQuoted ||
        (token.kind == Token::Kind::kWord && token.text[0] != '.')) {
      next();
      return token.text;
    }
    if (auto unsupported = unsupportedHere()) return *unsupported;
    return syntax(std::string("expected ") + what + shownNear(), token.position);
  }

  // Reads one constant, with an optional minus sign before a number. It consumes the token even
  // when that turns out not to be a value, which is harmless as the error ends the parse.
  Result<Value> literal() {
    const Token& token = peek();
    bool negative = false;
    // The minus is taken only when a number follows directly; before anything else it falls
    // through to the error below.
    if (token.kind == Token::Kind::kSymbol && token.text == "-" &&
        peek(1).kind == Token::Kind::kNumber) {
      next();
      negative = true;
    }
    const Token& value = next();
    switch (value.kind) {
      case Token::Kind::kString:
        return Value(value.text);
      case Token::Kind::kNumber: {
        // The sign is joined to the digits before converting, so that the lowest 64-bit integer,
        // -9223372036854775808, fits; its digits alone would overflow.
        const std::string text = (negative ? "-" : "") + value.text;
        // Without a dot or exponent the number is kept as a 64-bit integer. One that overflows,
        // such as 9223372036854775808, is not an error: it goes on to ParseNumberText().
        if (value.text.find_first_of(".eE") == std::string::npos) {
          std::int64_t whole = 0;
          const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
          if (error == std::errc() && end == text.data() + text.size()) return Value(whole);
        }
        auto number = ParseNumberText(text);
        if (!number) return syntax("invalid number '" + text + "'", value.position);
        return Value(*number);
      }
      case Token::Kind::kBraces: {
        // A date is tried first; only text that is not a plain date is tried as a timestamp.
        if (auto date = ParseDateText(value.text)) return Value(*date);
        if (auto stamp = ParseTimestampText(value.text)) return Value(*stamp);
        return syntax("invalid date or datetime literal " + value.text, value.position);
      }
      case Token::Kind::kWord: {
        const std::string word = upper(value.text);
        if (word == "NULL") return Value(Null{});
        if (word == ".T." || word == ".Y." || word == "TRUE") return Value(true);
        if (word == ".F." || word == ".N." || word == "FALSE") return Value(false);
        break;
      }
      default:
        break;
    }
    return syntax("expected a value near '" + value.text + "'", value.position);
  }

  // One term of an expression: a parameter marker, a column or a constant. Words are columns
  // unless they are literal words; in backquotes even NULL or TRUE names a column.
  Result<Operand> operand() {
    const Token& token = peek();
    if (token.kind == Token::Kind::kParameter) {
      next();
      // Markers are numbered from 0 in the order they are read, which is their order in the text.
      // The counter thus also ends as their total.
      return Operand(ParameterRef{parameters_++});
    }
    if (token.kind == Token::Kind::kQuoted) {
      next();
      return Operand(ColumnRef{token.text});
    }
    if (token.kind == Token::Kind::kWord) {
      const std::string word = upper(token.text);
      const bool literalWord =
          word == "NULL" || word == "TRUE" || word == "FALSE" || token.text[0] == '.';
      if (!literalWord) {
        // Words of left-out features are refused before being read as columns, so a column with
        // such a name, say LEFT, needs backquotes in a condition or expression.
        if (auto unsupported = unsupportedHere()) return *unsupported;
        // A word directly before a parenthesis is a function call. This is checked before
        // consuming the word, while the parenthesis is still one token ahead.
        if (isSymbol_at(1, "(")) return notSupported("The function " + word + "()");
        next();
        // table.column: the table is the only one, so its name adds nothing.
        if (isSymbol(".") &&
            (peek(1).kind == Token::Kind::kWord || peek(1).kind == Token::Kind::kQuoted)) {
          next();
          return Operand(ColumnRef{next().text});
        }
        return Operand(ColumnRef{token.text});
      }
    }
    auto value = literal();
    if (!value) return value.error();
    return Operand(Literal{std::move(*value)});
  }

  bool isSymbol_at(std::size_t ahead, std::string_view symbol) const {
    return peek(ahead).kind == Token::Kind::kSymbol && peek(ahead).text == symbol;
  }

  // Terms joined with `+`, kept flat in their written order: `a + 'x' + ?` gives three terms.
  // There is at least one; a dangling `+` fails in operand().
  Result<Expression> expression() {
    Expression out;
    for (;;) {
      auto term = operand();
      if (!term) return term.error();
      out.terms.push_back(std::move(*term));
      if (!isSymbol("+")) break;
      next();
    }
    return out;
  }

  // Reads an optional WHERE; without one the condition comes back with both lists empty. The tree
  // is split at its top level into plain equalities (`all`) and the remaining tests (`others`),
  // and all of them must hold. `a = 1 AND b > 2 AND (c = 3 OR d = 4)` puts the first in `all` and
  // the other two in `others`.
  Result<Condition> where() {
    Condition condition;
    if (!isWord("WHERE")) return condition;
    next();
    auto tree = orCondition();
    if (!tree) return tree.error();
    // The equality comparisons joined at the top by AND stay as the agent's statements had them.
    std::vector<Predicate> conjuncts;
    // Only the topmost AND is taken apart. An AND nested in parentheses beside other tests remains
    // one conjunct and goes to `others` whole.
    if (tree->kind == Predicate::Kind::kAnd) {
      conjuncts = std::move(tree->children);
    } else {
      conjuncts.push_back(std::move(*tree));
    }
    for (auto& conjunct : conjuncts) {
      if (conjunct.kind == Predicate::Kind::kEqual) {
        // The front value exists: test() builds a kEqual predicate only through withValue(), which
        // adds exactly one.
        condition.all.push_back(
            {std::move(conjunct.left), std::move(conjunct.values.front()), conjunct.exact});
      } else {
        condition.others.push_back(std::move(conjunct));
      }
    }
    return condition;
  }

  // Conditions nest through parentheses and NOT; beyond this depth a statement is refused rather
  // than parsed on an ever deeper stack.
  static constexpr int kDeepestNesting = 64;

  // Reads one or more parts separated by `word`. A single part is returned as it is, so a kAnd or
  // kOr node has at least two children; `a AND b AND c` becomes one node with three children, not
  // a nested pair. Precedence comes from the chain of calls: OR is built from ANDs, and AND from
  // NOTs.
  Result<Predicate> joined(Predicate::Kind kind, const char* word,
                           Result<Predicate> (Parser::*part)()) {
    auto first = (this->*part)();
    if (!first) return first;
    if (!isWord(word)) return first;
    Predicate all;
    all.kind = kind;
    all.children.push_back(std::move(*first));
    while (isWord(word)) {
      next();
      auto more = (this->*part)();
      if (!more) return more;
      all.children.push_back(std::move(*more));
    }
    return all;
  }

  // The top of a condition, for WHERE, HAVING and each parenthesis. Each active call counts as one
  // level of depth, the outermost included, so 63 nested parentheses pass and the 64th is refused.
  Result<Predicate> orCondition() {
    if (++depth_ > kDeepestNesting) {
      return notSupported("A condition nested more than " + std::to_string(kDeepestNesting) +
                          " deep");
    }
    auto tree = joined(Predicate::Kind::kOr, "OR", &Parser::andCondition);
    --depth_;
    return tree;
  }

  Result<Predicate> andCondition() {
    return joined(Predicate::Kind::kAnd, "AND", &Parser::notCondition);
  }

  Result<Predicate> notCondition() {
    if (isWord("NOT")) {
      next();
      // NOT recurses into this method directly, so a long row of NOTs must be counted too. `NOT (`
      // costs two levels, one here and one in orCondition().
      if (++depth_ > kDeepestNesting) {
        return notSupported("A condition nested more than " + std::to_string(kDeepestNesting) +
                            " deep");
      }
      // NOT takes just the next test or parenthesis: `NOT a = 1 AND b = 2` negates only the first
      // comparison.
      auto inner = notCondition();
      --depth_;
      if (!inner) return inner;
      Predicate negation;
      negation.kind = Predicate::Kind::kNot;
      negation.children.push_back(std::move(*inner));
      return negation;
    }
    // A parenthesis here opens a nested condition, not a value; expression() has no parentheses of
    // its own. The inner tree is returned without a node for them.
    if (isSymbol("(")) {
      next();
      auto inner = orCondition();
      if (!inner) return inner;
      if (auto close = expectSymbol(")"); !close) return close.error();
      return inner;
    }
    return test();
  }

  // One test of a value: a comparison, [NOT] IN, [NOT] BETWEEN, [NOT] LIKE or IS [NOT] NULL.
  Result<Predicate> test() {
    // EMPTY is special only before a parenthesis; otherwise it is read as a column name. The test
    // is complete in itself, with no comparison after it.
    if (isWord("EMPTY") && isSymbol_at(1, "(")) {
      next();
      next();
      Predicate empty;
      empty.kind = Predicate::Kind::kEmpty;
      auto tested = expression();
      if (!tested) return tested.error();
      empty.left = std::move(*tested);
      if (auto close = expectSymbol(")"); !close) return close.error();
      return empty;
    }
    auto left = expression();
    if (!left) return left.error();
    Predicate out;
    out.left = std::move(*left);
    static constexpr std::pair<std::string_view, CompareOp> kOrdering[] = {
        {"<>", CompareOp::kNotEqual},    {"!=", CompareOp::kNotEqual},  {"#", CompareOp::kNotEqual},
        {"<", CompareOp::kLess},         {"<=", CompareOp::kLessEqual}, {">", CompareOp::kGreater},
        {">=", CompareOp::kGreaterEqual}};
    if (isSymbol("==") || isSymbol("=")) {
      out.kind = Predicate::Kind::kEqual;
      // Both spellings give the same kind of predicate and differ only in `exact`, which must be
      // read before next() moves past the symbol.
      out.exact = isSymbol("==");
      next();
      return withValue(std::move(out));
    }
    // The order of this table does not matter: whole tokens are compared, so `<` does not match
    // `<=`.
    for (const auto& [symbol, op] : kOrdering) {
      if (!isSymbol(symbol)) continue;
      next();
      out.kind = Predicate::Kind::kCompare;
      out.op = op;
      return withValue(std::move(out));
    }
    if (isWord("IS")) {
      next();
      out.kind = Predicate::Kind::kIsNull;
      if (isWord("NOT")) {
        next();
        out.negated = true;
      }
      if (auto null = expectWord("NULL"); !null) return null.error();
      return out;
    }
    // NOT between the value and LIKE, BETWEEN or IN sets a flag on that predicate, whereas a NOT
    // in front of a test makes a separate kNot node.
    if (isWord("NOT")) {
      next();
      out.negated = true;
    }
    if (isWord("LIKE")) {
      next();
      out.kind = Predicate::Kind::kLike;
      // The cursor is on the pattern here, so an ESCAPE after a pattern of one token is one ahead.
      if (isWord("ESCAPE", 1)) return notSupported("LIKE … ESCAPE");
      return withValue(std::move(out));
    }
    if (isWord("BETWEEN")) {
      next();
      out.kind = Predicate::Kind::kBetween;
      // `values` gets the low bound first and the high bound second, the latter through
      // withValue(). The AND between them is consumed here, so in `a BETWEEN 1 AND 5 AND b = 2`
      // only the second AND reaches joined().
      auto low = expression();
      if (!low) return low.error();
      out.values.push_back(std::move(*low));
      if (auto also = expectWord("AND"); !also) return also.error();
      return withValue(std::move(out));
    }
    if (isWord("IN")) {
      next();
      out.kind = Predicate::Kind::kIn;
      if (auto open = expectSymbol("("); !open) return open.error();
      if (isWord("SELECT")) return notSupported("IN (SELECT …)");
      // Needs at least one value: for `IN ()` expression() fails on the closing parenthesis.
      for (;;) {
        auto value = expression();
        if (!value) return value.error();
        out.values.push_back(std::move(*value));
        if (!isSymbol(",")) break;
        next();
      }
      if (auto close = expectSymbol(")"); !close) return close.error();
      return out;
    }
    if (auto unsupported = unsupportedHere()) return *unsupported;
    return syntax("expected a comparison" + shownNear(), peek().position);
  }

  // Completes a predicate with the expression to its right. It appends to `values`, so a BETWEEN
  // that already holds its low bound keeps it in front.
  Result<Predicate> withValue(Predicate out) {
    auto right = expression();
    if (!right) return right.error();
    out.values.push_back(std::move(*right));
    return out;
  }

  // ORDER BY column|position [ASC|DESC], …
  Result<std::vector<OrderKey>> orderBy() {
    std::vector<OrderKey> keys;
    // Without ORDER the list is empty, which select() uses to refuse a TOP that has no order.
    if (!isWord("ORDER")) return keys;
    next();
    if (auto by = expectWord("BY"); !by) return by.error();
    for (;;) {
      OrderKey key;
      if (peek().kind == Token::Kind::kNumber) {
        const Token& number = next();
        int position = 0;
        const auto [end, error] =
            std::from_chars(number.text.data(), number.text.data() + number.text.size(), position);
        // The whole token must convert: `1.5` stops at the dot and is refused, as are 0 and a
        // number too large for an int. Positions count from 1; whether the SELECT has that many
        // columns is not checked here.
        if (error != std::errc() || end != number.text.data() + number.text.size() ||
            position < 1) {
          return syntax("ORDER BY needs a column or its position", number.position);
        }
        key.position = position;
      } else {
        if (peek().kind == Token::Kind::kWord && isSymbol_at(1, "(")) {
          return notSupported("ORDER BY an expression");
        }
        auto column = name("a column");
        if (!column) return column.error();
        // table.column: the table is the only one.
        if (isSymbol(".") &&
            (peek(1).kind == Token::Kind::kWord || peek(1).kind == Token::Kind::kQuoted)) {
          next();
          column = next().text;
        }
        key.column = *column;
      }
      if (isWord("DESC") || isWord("ASC")) key.descending = upper(next().text) == "DESC";
      keys.push_back(std::move(key));
      if (!isSymbol(",")) break;
      next();
    }
    return keys;
  }

  // Clauses are read in one fixed order, each optional one tested by its keyword: ALL or DISTINCT,
  // TOP, the items, FROM, WHERE, GROUP BY, HAVING, ORDER BY. One that comes too early is left over
  // and reported by a later step.
  Result<Statement> select() {
    next();  // SELECT
    Select out;
    if (isWord("ALL")) {
      next();
    } else if (isWord("DISTINCT")) {
      next();
      out.distinct = true;
    }
    if (isWord("TOP")) {
      next();
      const Token& count = next();
      int top = 0;
      const auto [end, error] =
          std::from_chars(count.text.data(), count.text.data() + count.text.size(), top);
      // The token was consumed before its kind is known, so the kind, the full conversion and the
      // range are all checked together. TOP 0 is refused, which leaves any `top` above 0 to mean
      // that TOP was given.
      if (count.kind != Token::Kind::kNumber || error != std::errc() ||
          end != count.text.data() + count.text.size() || top < 1) {
        return syntax("TOP needs a whole number of records", count.position);
      }
      if (isWord("PERCENT")) return notSupported("TOP … PERCENT");
      out.top = top;
    }
    // A star stands alone: after it FROM must follow, so `*, a` is a syntax error.
    if (isSymbol("*")) {
      next();
      out.items.push_back({SelectItem::Kind::kAllColumns, "", ""});
    } else {
      for (;;) {
        SelectItem item;
        static constexpr std::pair<std::string_view, SelectItem::Kind> kAggregates[] = {
            {"SUM", SelectItem::Kind::kSum},
            {"MIN", SelectItem::Kind::kMin},
            {"MAX", SelectItem::Kind::kMax},
            {"AVG", SelectItem::Kind::kAvg}};
        // Aggregate names count only before a parenthesis, so columns called SUM or COUNT can
        // still be selected by their bare names.
        const auto aggregate = std::find_if(
            std::begin(kAggregates), std::end(kAggregates),
            [&](const auto& candidate) { return isWord(candidate.first) && isSymbol_at(1, "("); });
        if ((isWord("COUNT") && isSymbol_at(1, "(")) || aggregate != std::end(kAggregates)) {
          // Remembered before the two steps past the name and the parenthesis, since isWord()
          // looks only at the current token.
          const bool count = isWord("COUNT");
          next();
          next();
          if (count) {
            // COUNT(1), or any other number, is stored the same as COUNT(*); the number itself is
            // dropped.
            if (isSymbol("*") || peek().kind == Token::Kind::kNumber) {
              next();
            } else {
              return notSupported("COUNT of anything but * or a number");
            }
            item.kind = SelectItem::Kind::kCount;
          } else {
            auto column = name("a column");
            if (!column) return column.error();
            item.kind = aggregate->second;
            item.column = *column;
          }
          if (auto closed = expectSymbol(")"); !closed) return closed.error();
        } else {
          if (peek().kind == Token::Kind::kWord && isSymbol_at(1, "(")) {
            return notSupported("The function " + upper(peek().text) + "()");
          }
          auto column = name("a column");
          if (!column) return column.error();
          item.kind = SelectItem::Kind::kColumn;
          item.column = *column;
        }
        if (isWord("AS")) {
          next();
          auto label = name("a column label");
          if (!label) return label.error();
          item.label = *label;
        }
        out.items.push_back(std::move(item));
        // Checked after adding, so exactly kMostResultColumns items pass. Checking inside the loop
        // also stops a huge list early.
        if (out.items.size() > kMostResultColumns) {
          return notSupported("A SELECT of more than " + std::to_string(kMostResultColumns) +
                              " columns");
        }
        if (!isSymbol(",")) break;
        next();
      }
    }
    if (auto from = expectWord("FROM"); !from) {
      // Gives a more telling error when the list is followed by something left out: for `SELECT a
      // * 2 FROM t` it names the operator instead of asking for FROM.
      if (auto unsupported = unsupportedHere()) return *unsupported;
      return from.error();
    }
    auto table = name("a table");
    if (!table) return table.error();
    out.table = *table;
    if (isSymbol(",")) return notSupported("Reading more than one table");
    auto condition = where();
    if (!condition) return condition.error();
    out.where = std::move(*condition);
    if (isWord("GROUP")) {
      next();
      if (auto by = expectWord("BY"); !by) return by.error();
      for (;;) {
        if (peek().kind == Token::Kind::kWord && isSymbol_at(1, "(")) {
          return notSupported("GROUP BY an expression");
        }
        auto column = name("a column");
        if (!column) return column.error();
        out.groupBy.push_back(*column);
        if (!isSymbol(",")) break;
        next();
      }
    }
    if (isWord("HAVING")) {
      next();
      // Catches an aggregate at the start of HAVING to suggest a label. A function further along
      // is refused by operand() with the general message. EMPTY() is a test and is let through.
      if (peek().kind == Token::Kind::kWord && isSymbol_at(1, "(") && !isWord("EMPTY")) {
        return notSupported("HAVING on " + upper(peek().text) +
                            "() (give it a label with AS and name the label)");
      }
      // Unlike WHERE, the tree is kept whole and not split into equalities and the rest. GROUP BY
      // is not required for it here.
      auto having = orCondition();
      if (!having) return having.error();
      out.having = std::move(*having);
    }
    auto order = orderBy();
    if (!order) return order.error();
    out.orderBy = std::move(*order);
    // As in FoxPro: the first records of what order?
    if (out.top > 0 && out.orderBy.empty()) return syntax("TOP needs ORDER BY", peek().position);
    return Statement(std::move(out));
  }

  // Values are single constants or parameter markers, with no columns and no `+`, unlike the
  // assignments of UPDATE.
  Result<Statement> insert() {
    next();  // INSERT
    if (auto into = expectWord("INTO"); !into) return into.error();
    Insert out;
    auto table = name("a table");
    if (!table) return table.error();
    out.table = *table;
    // Without a column list `columns` stays empty, which marks that the statement named none.
    if (!isWord("VALUES")) {
      if (auto open = expectSymbol("("); !open) return open.error();
      for (;;) {
        auto column = name("a column");
        if (!column) return column.error();
        out.columns.push_back(*column);
        if (!isSymbol(",")) break;
        next();
      }
      if (auto close = expectSymbol(")"); !close) return close.error();
    }
    if (isWord("SELECT")) return notSupported("INSERT … SELECT");
    if (auto values = expectWord("VALUES"); !values) return values.error();
    if (auto open = expectSymbol("("); !open) return open.error();
    for (;;) {
      const Token& token = peek();
      if (token.kind == Token::Kind::kParameter) {
        next();
        out.values.push_back(ParameterRef{parameters_++});
      } else {
        auto value = literal();
        if (!value) return value.error();
        out.values.push_back(Literal{std::move(*value)});
      }
      if (!isSymbol(",")) break;
      next();
    }
    if (auto close = expectSymbol(")"); !close) return close.error();
    // The counts can be compared only when columns were named; otherwise the number of fields is
    // not known to the parser.
    if (!out.columns.empty() && out.values.size() != out.columns.size()) {
      return syntax(std::to_string(out.columns.size()) + " columns but " +
                        std::to_string(out.values.size()) + " values",
                    peek().position);
    }
    return Statement(std::move(out));
  }

  Result<Statement> update() {
    next();  // UPDATE
    Update out;
    auto table = name("a table");
    if (!table) return table.error();
    out.table = *table;
    if (auto set = expectWord("SET"); !set) return set.error();
    for (;;) {
      auto column = name("a column");
      if (!column) return column.error();
      if (auto equals = expectSymbol("="); !equals) return equals.error();
      // A full expression, so the new value may use columns, as in `SET n = n + 1`. Its markers
      // are numbered before those of WHERE, following the text.
      auto value = expression();
      if (!value) return value.error();
      out.assignments.emplace_back(*column, std::move(*value));
      if (!isSymbol(",")) break;
      next();
    }
    auto condition = where();
    if (!condition) return condition.error();
    out.where = std::move(*condition);
    return Statement(std::move(out));
  }

  // As with UPDATE, WHERE is optional and its absence gives an empty condition, not an error.
  Result<Statement> deleteFrom() {
    next();  // DELETE
    if (auto from = expectWord("FROM"); !from) return from.error();
    Delete out;
    auto table = name("a table");
    if (!table) return table.error();
    out.table = *table;
    auto condition = where();
    if (!condition) return condition.error();
    out.where = std::move(*condition);
    return Statement(std::move(out));
  }

  // A whole number in a field's width or decimals.
  Result<int> size(int most) {
    const Token& token = next();
    int value = -1;
    const auto [end, error] =
        std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    if (token.kind != Token::Kind::kNumber || error != std::errc() ||
        end != token.text.data() + token.text.size() || value < 0 || value > most) {
      return syntax("expected a width or decimals from 0 to " + std::to_string(most),
                    token.position);
    }
    return value;
  }

  // Reads the table name and then one field after another, each as name, type, optional size and
  // options. Only the definition is built here; no table is made.
  Result<Statement> createTable() {
    next();  // CREATE
    next();  // TABLE
    CreateTableStatement out;
    auto table = name("a table");
    if (!table) return table.error();
    out.table = *table;
    // FREE is accepted and dropped.
    if (isWord("FREE")) next();
    if (isWord("NAME")) return notSupported("CREATE TABLE … NAME (a database container)");
    if (auto open = expectSymbol("("); !open) return open.error();
    // Maps a type's spelling, long or short, to its one-letter code. `fixedLength` 0 doubles as
    // the sign that the statement must supply a width.
    struct TypeWord {
      std::string_view word;
      char type;
      int fixedLength;  // 0: given in parentheses
    };
    static constexpr TypeWord kTypes[] = {
        {"C", 'C', 0},       {"CHAR", 'C', 0},     {"CHARACTER", 'C', 0}, {"V", 'V', 0},
        {"VARCHAR", 'V', 0}, {"N", 'N', 0},        {"NUMERIC", 'N', 0},   {"F", 'F', 0},
        {"FLOAT", 'F', 0},   {"I", 'I', 4},        {"INT", 'I', 4},       {"INTEGER", 'I', 4},
        {"B", 'B', 8},       {"DOUBLE", 'B', 8},   {"Y", 'Y', 8},         {"CURRENCY", 'Y', 8},
        {"D", 'D', 8},       {"DATE", 'D', 8},     {"T", 'T', 8},         {"DATETIME", 'T', 8},
        {"L", 'L', 1},       {"LOGICAL", 'L', 1},  {"M", 'M', 4},         {"MEMO", 'M', 4},
        {"G", 'G', 4},       {"GENERAL", 'G', 4},  {"W", 'W', 4},         {"BLOB", 'W', 4},
        {"Q", 'Q', 0},       {"VARBINARY", 'Q', 0}};
    for (;;) {
      // In the place of a field name these words begin a table constraint. Fields with such names
      // need backquotes, which isWord() does not match.
      if (isWord("PRIMARY") || isWord("FOREIGN") || isWord("CHECK") || isWord("UNIQUE")) {
        return notSupported("A table constraint (" + upper(peek().text) +
                            ") in CREATE TABLE; write PRIMARY KEY or UNIQUE after the field");
      }
      FieldDefinition field;
      auto fieldName = name("a field name");
      if (!fieldName) return fieldName.error();
      field.name = *fieldName;
      const Token& typeToken = next();
      const std::string typeWord = upper(typeToken.text);
      const auto* type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                      [&](const TypeWord& t) { return t.word == typeWord; });
      // The kind is checked as well as the text, so a quoted 'C' does not pass for the type C.
      // This check must come before `type` is dereferenced below.
      if (typeToken.kind != Token::Kind::kWord || type == std::end(kTypes)) {
        return notSupported("The field type '" + typeToken.text + "'");
      }
      field.type = type->type;
      field.length = type->fixedLength;
      // For type B the number in parentheses is the decimals, not the width: B(2) gives length 8
      // and 2 decimals, while N(10,2) gives length 10 and 2 decimals.
      const bool decimalsOnly = field.type == 'B';
      if (isSymbol("(")) {
        next();
        auto first = size(decimalsOnly ? 18 : 254);
        if (!first) return first.error();
        (decimalsOnly ? field.decimals : field.length) = *first;
        if (isSymbol(",") && !decimalsOnly) {
          next();
          auto decimals = size(18);
          if (!decimals) return decimals.error();
          field.decimals = *decimals;
        }
        if (auto close = expectSymbol(")"); !close) return close.error();
      }
      // Catches both a missing width (`C`) and a width of zero (`C(0)`), since either leaves the
      // length at 0.
      if (field.length == 0) {
        return syntax("the field " + field.name + " needs a width", typeToken.position);
      }
      // Options may come in any order and repeat; of NULL and NOT NULL the last one wins. PRIMARY
      // KEY and UNIQUE both just set `candidate`. The first word that is no option ends the loop
      // and must then be a comma or the closing parenthesis.
      for (bool more = true; more;) {
        if (isWord("NULL")) {
          next();
          field.nullable = true;
        } else if (isWord("NOT") && isWord("NULL", 1)) {
          next();
          next();
          field.nullable = false;
        } else if (isWord("PRIMARY") && isWord("KEY", 1)) {
          next();
          next();
          field.candidate = true;
        } else if (isWord("UNIQUE")) {
          next();
          field.candidate = true;
        } else if (isWord("DEFAULT") || isWord("CHECK") || isWord("REFERENCES") ||
                   isWord("AUTOINC") || isWord("NOCPTRANS")) {
          return notSupported("CREATE TABLE … " + upper(peek().text));
        } else {
          more = false;
        }
      }
      out.fields.push_back(std::move(field));
      if (!isSymbol(",")) break;
      next();
    }
    if (auto close = expectSymbol(")"); !close) return close.error();
    return Statement(std::move(out));
  }

  // Handles SET REPROCESS and SET DELETED; other options are refused by name. `what` may be the
  // end token, whose empty text gets a wording of its own at the bottom.
  Result<Statement> set() {
    next();  // SET
    const Token& what = peek();
    const std::string option = upper(what.text);
    if (option == "REPROCESS") {
      next();
      if (auto to = expectWord("TO"); !to) return to.error();
      if (isWord("AUTOMATIC")) return notSupported("SET REPROCESS TO AUTOMATIC");
      // Read with literal() so that a minus sign is understood and a negative count gets its own
      // message.
      auto count = literal();
      if (!count) return count.error();
      // Only a whole-number literal passes; text, dates, logical values and NULL are refused here.
      const auto* whole = std::get_if<std::int64_t>(&*count);
      if (whole == nullptr) return syntax("SET REPROCESS needs a whole number", what.position);
      if (*whole < 0) return notSupported("SET REPROCESS TO a negative count (waiting forever)");
      // The range is checked on the 64-bit value, before the cast to int below can lose anything.
      if (*whole > 100000) return syntax("SET REPROCESS count too large", what.position);
      SetReprocess out;
      out.count = static_cast<int>(*whole);
      if (isWord("SECONDS")) {
        next();
        out.seconds = true;
      }
      return Statement(out);
    }
    if (option == "DELETED") {
      next();
      if (isWord("ON") || isWord("OFF")) {
        // Saved before next() moves past the word that tells ON from OFF.
        const bool on = isWord("ON");
        next();
        return Statement(SetDeleted{on});
      }
      return syntax("expected ON or OFF" + shownNear(), peek().position);
    }
    return notSupported("SET " + (option.empty() ? std::string("without an option") : option));
  }

  // Not changed after construction; references handed out by peek() and next() depend on that.
  std::vector<Token> tokens_;
  // Index of the current token. It only grows, and stops at the kEnd token.
  std::size_t position_ = 0;
  // Markers seen so far, and so the number the next one gets.
  int parameters_ = 0;
  // Open levels of parentheses and NOT, compared with kDeepestNesting. It is back at 0 after a
  // condition that parsed, so WHERE and HAVING each have the full depth.
  int depth_ = 0;
};

}  // namespace

// Lexical errors anywhere in the text come before grammar errors, since the whole text is cut up
// first: an unclosed quote at the end is reported even if the statement's first word is wrong.
Result<ParsedStatement> Parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return tokens.error();
  return Parser(std::move(*tokens)).statement();
}

}  // namespace qivo::dbf::sql
