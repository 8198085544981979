// A remote processing pass applying events of another site to MySQL and to the FoxPro tables (arts
// and multialm of 50,000 records each), against the same statements sent directly through the two
// drivers (one MySQL pool, one ODBC pool kept open) in the same run: rounds of 700 events
// each way.
//
// Each event writes an article found through its dbf expression and asks for its global stock
// ("ACTEXIST"): on the DBF side the existence check and the update of arts, the stock summed over
// multialm and written into arts. Both tables carry a structural .cdx as the desktop software
// keeps them (a tag per index of their schema), so the driver keeps every tag on each write in
// both runs alike. The direct cost per event is printed too: it is what the pass cannot go below.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/passes.hpp"
#include "bench_env.hpp"
#include "dbf/table/index_build.hpp"
#include "location/location.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "sql/odbc/db_odbc.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qivo::bench::Fail;

// The tables' sizes measured: the cost of an event must not grow with the tables (the
// statements seek their records through the indexes).
constexpr int kRecords = 50000;
constexpr int kLargeRecords = 200000;
constexpr int kEvents = 700;  // per phase and round

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string numart(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "R%06d", n);
  return text;
}

// Right-aligned to the column's 20 characters, as the desktop software keeps article numbers.
std::string aligned(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

// Appends `records` to an empty table made by dbf-tables, each filled by `fill(n, field)` where a
// field is given by name; fields it leaves alone stay blank (numbers) or spaces.
struct FieldSlot {
  std::string name;
  char type;
  std::size_t offset;
  std::size_t length;
};

void fillTable(const fs::path& path, int records,
               const std::function<std::string(int, const FieldSlot&)>& fill, bool flagCdx) {
  std::string bytes = qivo::testing::ReadFile(path);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const std::size_t headerLength = u16(8);
  const std::size_t recordLength = u16(10);
  std::vector<FieldSlot> fields;
  std::size_t offset = 1;
  for (std::size_t at = 32; bytes[at] != '\x0D'; at += 32) {
    const std::size_t length = static_cast<unsigned char>(bytes[at + 16]);
    fields.push_back({std::string(bytes.c_str() + at), bytes[at + 11], offset, length});
    offset += length;
  }
  bytes.resize(headerLength);
  std::string record(recordLength, ' ');
  for (int n = 1; n <= records; ++n) {
    std::fill(record.begin(), record.end(), ' ');
    for (const auto& field : fields) {
      std::string value = fill(n, field);
      if (field.type == 'D' && value.empty()) value = "20240101";
      if (field.type == 'L' && value.empty()) value = "T";
      if (field.type == 'N' && value.empty()) value = "0";
      if (field.type == 'N') value = aligned(value, field.length);
      value.resize(field.length, ' ');
      std::memcpy(record.data() + field.offset, value.data(), field.length);
    }
    bytes += record;
  }
  bytes += '\x1A';
  const auto count = static_cast<std::uint32_t>(records);
  std::memcpy(bytes.data() + 4, &count, 4);  // little-endian on this machine
  if (flagCdx) bytes[28] = static_cast<char>(bytes[28] | 0x01);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string event(int n) {
  const std::string a = numart(n);
  return "<event dev=\"CAJA1\" usr=\"7\" time=\"20240315093000\" loc=\"2\" ref=\"R-" + a +
         "\" type=\"ACTEXIST\" src=\"" + a +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + a +
         "\"></dbf><keys numart=\"" + a + "\"></keys><flds desart=\"Articulo remoto " + a +
         "\" precio1=\"15.25\"></flds></action></event>";
}

// What one run at a table size measured, in seconds over all its rounds.
struct Figures {
  double direct = 0;
  double directMySql = 0;  // the MySQL part of `direct`
  double pass = 0;
};

// Fills arts and multialm with `records` articles in MySQL and DBF, then measures the statements
// sent directly against the agent's remote pass over as many events, and prints both.
Figures measureAt(int records) {
  qivo::bench::BenchEnv env;
  const fs::path dbf = env.cia().DirDBF;

  // The DBF driver under the FoxPro driver's name, for this process only.
  const fs::path ini = env.folder() / "odbc";
  fs::create_directories(ini);
  std::ofstream(ini / "odbcinst.ini")
      << "[Microsoft Visual FoxPro Driver]\nDriver=" << QIVO_DBF_DRIVER << "\n";
  std::ofstream(ini / "odbc.ini") << "";
  ::setenv("ODBCSYSINI", ini.c_str(), 1);
  ::setenv("ODBCINI", (ini / "odbc.ini").c_str(), 1);

  // Tables of the demo schemas, then the articles and a warehouse row for each.
  const std::string data = std::string(QIVO_SOURCE_DIR) + "/tools/trelvos-sim/data/";
  if (std::system(("'" + std::string(QIVO_DBF_TABLES) + "' '" + dbf.string() + "' '" + data +
                   "esquemaqivo.json' '" + data + "custom.json' >/dev/null")
                      .c_str()) != 0) {
    Fail("dbf-tables failed");
  }
  fillTable(
      dbf / "arts.dbf", records,
      [](int n, const FieldSlot& f) -> std::string {
        if (f.name == "NUMART") return aligned(numart(n), 20);
        if (f.name == "DESART") return "Articulo " + numart(n);
        if (f.name == "PRECIO1") return "10.00";
        return "";
      },
      false);
  fillTable(
      dbf / "multialm.dbf", records,
      [](int n, const FieldSlot& f) -> std::string {
        if (f.name == "NUMART") return aligned(numart(n), 20);
        if (f.name == "NUMALM") return "   1";
        if (f.name == "EXISTENCIA") return std::to_string(n % 100) + ".0000";
        return "";
      },
      true);
  // The records were written around the indexes dbf-tables made: build every tag again.
  for (const char* table : {"arts.dbf", "multialm.dbf"}) {
    if (auto rebuilt = qivo::dbf::Reindex(dbf / table, {}); !rebuilt) {
      Fail(std::string(table) + ": index not rebuilt: " + rebuilt.error().message());
    }
  }

  const auto loc = env.StartLocation();
  auto db = qivo::mysql::OpenMYSQL(env.server().user, env.server().password, env.server().host,
                                   env.server().port, env.cia().Name);
  if (!db) Fail(db.error().message());
  for (int i = 1; i <= records; i += 1000) {
    std::string arts = "INSERT INTO arts (numart, desart, precio1) VALUES ";
    std::string multialm = "INSERT INTO multialm (numart, numalm, existencia) VALUES ";
    for (int n = i; n < i + 1000; ++n) {
      arts += (n == i ? "('" : ",('") + numart(n) + "','Articulo " + numart(n) + "',10)";
      multialm += (n == i ? "('" : ",('") + numart(n) + "','1'," + std::to_string(n % 100) + ")";
    }
    if (!(*db)->Exec(arts) || !(*db)->Exec(multialm)) Fail("MySQL tables not filled");
  }

  // The two phases take turns (qivo::bench::kRounds). Round r sends articles 2rE+1..(2r+1)E
  // directly and has the pass apply (2r+1)E+1..(2r+2)E, E events per phase and round.
  double direct = 0;
  double directMySql = 0;
  double pass = 0;
  env.sim().SetNextId(1);
  // Direct: the statements the pass sends for an event, on pools kept open for the whole run.
  auto pool = qivo::odbc::OpenODBC(dbf.string());
  if (!pool) Fail(pool.error().message());
  for (int round = 0; round < qivo::bench::kRounds; ++round) {
    auto start = Clock::now();
    for (int n = 2 * round * kEvents + 1; n <= (2 * round + 1) * kEvents; ++n) {
      const std::string a = numart(n);
      const std::string key = aligned(a, 20);
      const std::string desart = "Articulo remoto " + a;
      using V = std::vector<qivo::sql::Value>;
      // MySQL takes an event's statements in one transaction.
      const auto eventStart = Clock::now();
      auto tx = (*db)->Begin();
      if (!tx) Fail(tx.error().message());
      bool ok = tx->Exec(
                      "INSERT INTO `arts` SET `numart`=?,`desart`=?,`precio1`=? ON DUPLICATE KEY "
                      "UPDATE `numart`=?,`desart`=?,`precio1`=?;",
                      V{a, desart, std::string("15.25"), a, desart, std::string("15.25")})
                    .has_value();
      auto sum = tx->QueryRow(
          "SELECT IFNULL(SUM(existencia),0)existencia\n\t\tFROM multialm WHERE numart=?", V{a});
      ok = ok && sum &&
           tx->Exec("UPDATE arts\n\t\tSET existencia=?\n\t\tWHERE numart=?",
                    V{qivo::sql::AsDouble((*sum)[0]).value(), a})
               .has_value() &&
           tx->Commit().has_value();
      const auto mysqlDone = Clock::now();
      directMySql += std::chrono::duration<double>(mysqlDone - eventStart).count();
      auto exists = (*pool)->QueryRow("SELECT COUNT(1) FROM arts WHERE NUMART == ?", V{key});
      ok = ok && exists &&
           (*pool)
               ->Exec("UPDATE `arts` SET `desart`=?,`precio1`=? WHERE NUMART == ?",
                      V{desart, 15.25, key})
               .has_value();
      auto stock =
          (*pool)->QueryRow("SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?", V{key});
      ok = ok && stock &&
           (*pool)
               ->Exec("UPDATE arts SET existencia=? WHERE numart == ?",
                      V{qivo::sql::AsDouble((*stock)[0]).value(), key})
               .has_value();
      if (!ok) Fail("direct statements failed at " + a);
    }
    direct += seconds(start);
    // The agent's pass over as many events of another site, for other articles.
    for (int n = (2 * round + 1) * kEvents + 1; n <= (2 * round + 2) * kEvents; ++n) {
      (void)env.sim().AddEvent("demo-sucursal-norte", event(n), "ACTEXIST");
    }
    qivo::bench::QuietConsole quiet;
    start = Clock::now();
    (void)qivo::app::RunRemotePass(*loc);
    pass += seconds(start);
  }
  (void)(*pool)->Close();
  if (loc->Position().LastId() != qivo::bench::kRounds * kEvents) {
    Fail("the pass stopped at " + std::to_string(loc->Position().LastId()) + "; see " +
         env.folder().string() + "/logs");
  }
  const double ratio = direct / pass;
  constexpr double kAll = static_cast<double>(kEvents) * qivo::bench::kRounds;
  std::printf("tables: arts and multialm, %d records each, in MySQL and DBF\n", records);
  std::printf("%d rounds of %d events per phase\n", qivo::bench::kRounds, kEvents);
  std::printf("same statements directly:  %6.2f s  (%5.0f events/s)\n", direct, kAll / direct);
  std::printf("remote processing pass:    %6.2f s  (%5.0f events/s)\n", pass, kAll / pass);
  std::printf("direct cost per event: %.0f us (MySQL %.0f us, DBF %.0f us); the pass's: %.0f us\n",
              direct / kAll * 1e6, directMySql / kAll * 1e6, (direct - directMySql) / kAll * 1e6,
              pass / kAll * 1e6);
  std::printf("pass / direct: %.2f (goal >= 0.8)\n", ratio);
  env.PrintSyncCost();
  env.agent().Locations().Clear();
  return Figures{direct, directMySql, pass};
}

}  // namespace

int main() {
  const Figures usual = measureAt(kRecords);
  std::printf("\n");
  const Figures large = measureAt(kLargeRecords);
  std::printf("\ndirect cost per event at %d records against %d: %.2f (goal <= 1.2)\n",
              kLargeRecords, kRecords, large.direct / usual.direct);
  return 0;
}
