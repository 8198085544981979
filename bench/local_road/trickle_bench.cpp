// A steady trickle of posts at one location of the agent executable: 200 posts a second from four
// clients for a minute, then until every event is applied and sent. Per event it prints the MySQL
// commands the server answered (statements, and the preparing and freeing of statements, from
// its status counters), the syncs of the agent's files (fsync, fdatasync), the threads the agent
// started (clone), both counted with perf stat on the kernel's tracepoints, and the agent's
// processor time (/proc/<pid>/stat).
//
// The phases run one after the other in this run: the agent with its passes started once per
// accepted post as before (QIVOSYNC_PASS_BATCHING=0, the baseline), and the agent as it is. An
// agent executable given as an argument runs as one more phase ("given"), for a build of
// another commit. The working folder and the MariaDB server live on the disk beside the build
// (a branch PC has one; /dev/shm would hide the cost of every sync), or in $QIVO_BENCH_DIR.
//
//   trickle_bench [agent-executable]      QIVO_TRICKLE_SECONDS (60) sets the trickle's length
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "bench_env.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/agent_config.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPostsPerSecond = 200;
constexpr int kClients = 4;
constexpr const char* kApiKey = "demo-sucursal-centro";

struct Phase {
  std::string label;
  fs::path agent;
  std::map<std::string, std::string> environment;
};

struct Figures {
  std::int64_t events = 0;
  std::map<int, int> answers;  // by HTTP status, 0: no answer
  std::int64_t commands = 0;
  std::map<std::string, std::int64_t> topCommands;
  std::int64_t connections = 0;
  std::int64_t syncs = 0;
  std::int64_t threadStarts = 0;
  double cpuSeconds = 0;
  double drainSeconds = 0;
};

// The server's Com_* counters and its count of connections made.
std::map<std::string, std::int64_t> serverCounters(qivo::sql::Pool& admin) {
  std::map<std::string, std::int64_t> counters;
  auto rows = admin.Query(
      "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME LIKE 'COM\\_%' OR VARIABLE_NAME IN ('CONNECTIONS', 'QUESTIONS')");
  if (!rows) qivo::bench::Fail(rows.error().message());
  for (;;) {
    auto more = rows->Next();
    if (!more) qivo::bench::Fail(more.error().message());
    if (!*more) break;
    const auto name = qivo::sql::AsString(rows->Values()[0]);
    const auto value = qivo::sql::AsString(rows->Values()[1]);
    if (name && value) counters[*name] = std::stoll(*value);
  }
  return counters;
}

double processorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() < 13) qivo::bench::Fail("cannot read /proc/<pid>/stat");
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The counts perf stat wrote (CSV: count,unit,event,...) by event name.
std::map<std::string, std::int64_t> countedEvents(const fs::path& csv) {
  std::map<std::string, std::int64_t> counts;
  std::ifstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (fields.size() < 3 || fields[0].empty() || !std::isdigit(fields[0][0])) continue;
    counts[fields[2]] = std::stoll(fields[0]);
  }
  return counts;
}

Figures runPhase(qivo::bench::BenchEnv& env, const Phase& phase, int seconds, int round) {
  const fs::path folder = env.folder() / (phase.label + "-" + std::to_string(round));
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  fs::copy_file(phase.agent, bin / "qivosync", fs::copy_options::overwrite_existing);
  const std::string database = "trickle_" + std::to_string(round) + "_" +
                               std::regex_replace(phase.label, std::regex("[^a-z0-9]"), "_");
  qivo::testing::PlaceMonthTables(folder / "dbf");
  const int port = qivo::testing::FreePort();
  auto config = qivo::testing::AgentConfig(
      std::to_string(port), env.server(),
      nlohmann::json::array(
          {qivo::testing::CiaEntry(database, folder / "dbf", env.sim().Url(), kApiKey)}));
  qivo::testing::WriteFile(bin / "config.json", config.dump(2));
  auto environment = phase.environment;
  environment["QIVOSYNC_SCHEMA_HOST"] = env.sim().Url();
  qivo::testing::ChildProcess agentProcess(bin / "qivosync", {}, bin, folder / "console.txt",
                                           environment);
  const pid_t agent = agentProcess.pid();
  if (!qivo::testing::AgentAnswers(port, 60s))
    qivo::bench::Fail("the agent did not start:\n" +
                      qivo::testing::ReadFile(folder / "console.txt"));

  auto admin = qivo::mysql::OpenMYSQL(env.server().user, env.server().password, env.server().host,
                                      env.server().port, database);
  if (!admin) qivo::bench::Fail(admin.error().message());
  (*admin)->SetMaxOpenConns(1);

  // One post first: the location's first pass makes what the trickle then reuses.
  {
    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post("/dovrel/v1/events", {{"X_ApiKey", kApiKey}},
                             qivo::bench::BenchEvent(round * 1000000 - 1), "application/xml");
    if (!reply || reply->status != 201) qivo::bench::Fail("the first post was not queued");
    std::this_thread::sleep_for(1s);
  }
  // The syncs and thread starts of the agent's threads (and of those they start), counted by the
  // kernel's tracepoints: nothing stops the agent for them, so its processor time is its own.
  const fs::path countsFile = folder / "perf-stat.csv";
  qivo::testing::ChildProcess counter(
      "/usr/bin/perf",
      {"stat", "-x,", "-o", countsFile.string(), "-e",
       "syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync,syscalls:sys_enter_clone,"
       "syscalls:sys_enter_clone3",
       "-p", std::to_string(agent)},
      folder, folder / "perf-console.txt");
  std::this_thread::sleep_for(1s);  // perf attaches

  Figures figures;
  const auto countersBefore = serverCounters(**admin);
  const double cpuBefore = processorSeconds(agent);

  std::mutex answersMutex;
  std::atomic<int> numart{round * 1000000};
  const auto start = Clock::now();
  const int perClient = kPostsPerSecond * seconds / kClients;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      const auto every = std::chrono::microseconds(1000000 * kClients / kPostsPerSecond);
      // The clients post in turn, evenly spread over each client's period.
      auto next = start + every * c / kClients;
      for (int n = 0; n < perClient; ++n) {
        std::this_thread::sleep_until(next);
        next += every;
        auto reply = client.Post("/dovrel/v1/events", {{"X_ApiKey", kApiKey}},
                                 qivo::bench::BenchEvent(numart++), "application/xml");
        const std::lock_guard lock(answersMutex);
        ++figures.answers[reply ? reply->status : 0];
      }
    });
  }
  for (auto& client : clients) client.join();
  figures.events = figures.answers[201];
  const auto trickleEnd = Clock::now();

  // Until every accepted event is applied and sent (the ten-second tick would do it at last).
  int ownStatements = 0;
  const bool drained = qivo::testing::WaitUntil(
      [&] {
        ++ownStatements;
        auto row = (*admin)->QueryRow(
            "SELECT COUNT(*) FROM `eventosv2` WHERE `processed` = '0' OR `sent` = '0'");
        if (!row) return false;
        const auto left = qivo::sql::AsInt64(row->front());
        return left && *left == 0;
      },
      120s);
  if (!drained) qivo::bench::Fail("the events were not all applied and sent");
  figures.drainSeconds = std::chrono::duration<double>(Clock::now() - trickleEnd).count();
  figures.cpuSeconds = processorSeconds(agent) - cpuBefore;
  const auto countersAfter = serverCounters(**admin);

  ::kill(counter.pid(), SIGINT);  // writes its counts
  (void)counter.WaitFor(30s);
  auto counted = countedEvents(countsFile);
  figures.syncs = counted["syscalls:sys_enter_fsync"] + counted["syscalls:sys_enter_fdatasync"];
  figures.threadStarts = counted["syscalls:sys_enter_clone"] + counted["syscalls:sys_enter_clone3"];
  const auto delta = [&](const std::string& name) {
    const auto after = countersAfter.find(name);
    const auto before = countersBefore.find(name);
    return (after == countersAfter.end() ? 0 : after->second) -
           (before == countersBefore.end() ? 0 : before->second);
  };
  // A command is a request the server answers: a statement (QUESTIONS counts those sent as text
  // and those executed from a prepared statement), or the preparing or freeing of a statement.
  // The bench's own statements (the drain's polls, the second read of the counters) each cost a
  // prepare, an execution and a close.
  const std::int64_t own = ownStatements + 1;
  for (const char* name : {"QUESTIONS", "COM_STMT_PREPARE", "COM_STMT_CLOSE", "COM_STMT_RESET"}) {
    const std::int64_t count = delta(name) - (std::string(name) == "COM_STMT_RESET" ? 0 : own);
    figures.commands += count;
    figures.topCommands[name] = count;
  }
  for (const auto& [name, after] : countersAfter) {
    if (name.rfind("COM_", 0) != 0 || name.rfind("COM_STMT_", 0) == 0) continue;
    // What the statements were (also counted in QUESTIONS).
    const std::int64_t count = delta(name) - (name == "COM_SELECT" ? own : 0);
    if (count > 0) figures.topCommands[name] = count;
  }
  figures.connections = delta("CONNECTIONS");
  (void)(*admin)->Close();
  agentProcess.Signal(SIGKILL);
  (void)agentProcess.WaitFor(10s);
  return figures;
}

void print(const std::string& label, const Figures& f) {
  const double events = static_cast<double>(std::max<std::int64_t>(f.events, 1));
  std::string answers;
  for (const auto& [status, count] : f.answers) {
    answers += " " + std::to_string(status) + "x" + std::to_string(count);
  }
  std::printf("%-10s events %6lld (answers:%s), drained %.1f s after the trickle\n", label.c_str(),
              static_cast<long long>(f.events), answers.c_str(), f.drainSeconds);
  std::printf(
      "%-10s per event: MySQL commands %6.2f  syncs %5.2f  thread starts %5.3f  CPU %6.3f ms"
      "  new MySQL connections %5.3f\n",
      label.c_str(), static_cast<double>(f.commands) / events,
      static_cast<double>(f.syncs) / events, static_cast<double>(f.threadStarts) / events,
      f.cpuSeconds * 1000.0 / events, static_cast<double>(f.connections) / events);
  std::string top;
  for (const auto& [name, count] : f.topCommands) {
    if (static_cast<double>(count) / events >= 0.05) {
      top += fmt::format(" {} {:.2f}", name, static_cast<double>(count) / events);
    }
  }
  std::printf("%-10s commands per event (the statements among them by kind):%s\n", label.c_str(),
              top.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QIVO_BENCH_DIR") == nullptr) {
    fs::create_directories(QIVO_BENCH_DISK_DIR);
    ::setenv("QIVO_BENCH_DIR", QIVO_BENCH_DISK_DIR, 1);
  }
  const char* length = std::getenv("QIVO_TRICKLE_SECONDS");
  const int seconds = length != nullptr ? std::max(1, std::atoi(length)) : 60;
  const fs::path given = argc > 1 ? fs::absolute(argv[1]) : fs::path();
  qivo::bench::BenchEnv env;
  std::vector<Phase> phases = {
      {"baseline", QIVO_AGENT_EXECUTABLE, {{"QIVOSYNC_PASS_BATCHING", "0"}}},
      {"batched", QIVO_AGENT_EXECUTABLE, {}},
  };
  if (!given.empty()) phases.push_back({"given", given, {}});
  std::printf("trickle of %d posts/s from %d clients for %d s, working folder %s\n",
              kPostsPerSecond, kClients, seconds, env.folder().c_str());
  std::vector<Figures> results;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    results.push_back(runPhase(env, phases[i], seconds, static_cast<int>(i)));
    print(phases[i].label, results.back());
    std::fflush(stdout);
  }
  const auto perEvent = [](const Figures& f, double value) {
    return value / static_cast<double>(std::max<std::int64_t>(f.events, 1));
  };
  const Figures& base = results[0];
  const Figures& now = results[1];
  std::printf(
      "batched against baseline: commands %.2f -> %.2f (goal <= 6), thread starts %.3f -> %.3f "
      "(goal <= 0.05), CPU ratio %.2f (goal <= 0.5)\n",
      perEvent(base, static_cast<double>(base.commands)),
      perEvent(now, static_cast<double>(now.commands)),
      perEvent(base, static_cast<double>(base.threadStarts)),
      perEvent(now, static_cast<double>(now.threadStarts)),
      perEvent(now, now.cpuSeconds) / std::max(1e-9, perEvent(base, base.cpuSeconds)));
  return 0;
}
