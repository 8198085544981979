// A second user of a table, in its own process: alternately adds to the counters of one shared
// record and appends a record of its own. Exits non-zero at the first statement that fails.
//
// usage: dbf_change_writer <folder> <name A|B> <changes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"

using namespace qivo::dbf;

namespace {

bool run(sql::Session& session, const std::string& text, const std::vector<Value>& parameters,
         std::int64_t expectedRows) {
  auto parsed = sql::Parse(text);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), parsed.error().message().c_str());
    return false;
  }
  auto outcome = sql::Execute(session, parsed->statement, parameters);
  if (!outcome) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), outcome.error().message().c_str());
    return false;
  }
  if (outcome->rowCount != expectedRows) {
    std::fprintf(stderr, "%s: %lld rows\n", text.c_str(),
                 static_cast<long long>(outcome->rowCount));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  sql::Session session;
  session.folder = argv[1];
  const std::string name = argv[2];
  const int changes = std::atoi(argv[3]);
  if (!run(session, "SET REPROCESS TO 100", {}, 0)) return 1;
  const std::string update = "UPDATE shared SET total = total + ?, hits_" + name + " = hits_" +
                             name + " + 1, note = ? WHERE key == 'SHARED'";
  for (int i = 0; i < changes; ++i) {
    const bool ok =
        i % 2 == 0
            ? run(session, update, {std::int64_t{1}, name + std::to_string(i)}, 1)
            : run(session, "INSERT INTO shared (key, total, note) VALUES (?, ?, ?)",
                  {name + std::to_string(i), std::int64_t{i}, "memo " + name + std::to_string(i)},
                  1);
    if (!ok) return 1;
  }
  return 0;
}
