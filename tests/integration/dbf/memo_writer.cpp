// A user of a table with memos, in its own process: rewrites the memos of the table's records
// (each text begins with its record's key, so a memo of another record shows) and reads each one
// back. Exits non-zero at the first statement that fails or the first memo that is not its
// record's.
//
// usage: dbf_memo_writer <folder> <name> <updates> <records>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"

using namespace qivo::dbf;

namespace {

Result<sql::Outcome> run(sql::Session& session, const std::string& text,
                         const std::vector<Value>& parameters) {
  auto parsed = sql::Parse(text);
  if (!parsed) return parsed.error();
  return sql::Execute(session, parsed->statement, parameters);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  sql::Session session;
  session.folder = argv[1];
  const std::string name = argv[2];
  const int updates = std::atoi(argv[3]);
  const int records = std::atoi(argv[4]);
  if (!run(session, "SET REPROCESS TO 100", {})) return 1;
  for (int i = 0; i < updates; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%02d", (i * 7 + name[0]) % records);
    // Lengths that grow and shrink, so that memos move to new blocks and are rewritten in place.
    const std::string note = std::string(key) + ":" + name + ":" + std::to_string(i) + ":" +
                             std::string(static_cast<std::size_t>(10 + (i * 37) % 300), 'x');
    auto updated =
        run(session, "UPDATE memos SET note = ? WHERE key == ?", {Value(note), Value(key)});
    if (!updated || updated->rowCount != 1) {
      std::fprintf(stderr, "update %d: %s\n", i,
                   updated ? "no row" : updated.error().message().c_str());
      return 1;
    }
    auto read = run(session, "SELECT note FROM memos WHERE key == ?", {Value(key)});
    if (!read || read->resultSet->rows.size() != 1) {
      std::fprintf(stderr, "read %d: %s\n", i, read ? "no row" : read.error().message().c_str());
      return 1;
    }
    const auto* text = std::get_if<std::string>(&read->resultSet->rows[0][0]);
    if (text == nullptr || text->rfind(std::string(key) + ":", 0) != 0) {
      std::fprintf(stderr, "record %s holds another memo: %s\n", key,
                   text ? text->substr(0, 40).c_str() : "(none)");
      return 1;
    }
  }
  return 0;
}
