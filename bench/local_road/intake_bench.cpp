// Events accepted per second by the intake (4 keep-alive clients posting over loopback) against
// raw single-row inserts of the same documents into the same queue table from 4 connections,
// measured in the same run on a private MariaDB server. The bound an intake can reach combines
// that insert rate with the rate of the same posts answered by a static route of the agent's own
// HTTP server (one exchange, then one insert: their times per event add up). Each phase also
// reports the processor time the whole machine spent per event (clients, agent and database server
// together): where the processors are saturated, the rates follow those costs. The phases take
// turns over rounds (kRounds, bench_env.hpp).
#include <httplib.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "app/locations.hpp"
#include "bench_env.hpp"
#include "location/location.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "utils/background.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWorkers = 4;
constexpr int kEach = 2500;

// Processor time used by the whole machine so far (every process, user and system), in seconds;
// 0 where the kernel does not count it in /proc/stat.
double machineCpuSeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq) ||
      cpu != "cpu") {
    return 0;
  }
  return static_cast<double>(user + nice + system + irq + softirq) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Events measured, over the time they took and the machine's processor time they used.
struct Rate {
  double events = 0;
  double seconds = 0;
  double cpuSeconds = 0;

  Rate& operator+=(const Rate& other) {
    events += other.events;
    seconds += other.seconds;
    cpuSeconds += other.cpuSeconds;
    return *this;
  }
  [[nodiscard]] double perSecond() const { return events / seconds; }
  [[nodiscard]] double cpuMicros() const { return cpuSeconds * 1e6 / events; }
};

// Runs `work(worker, i)` kEach times on each of kWorkers threads.
template <class Work>
Rate measure(Work&& work) {
  std::atomic<bool> failed{false};
  const double cpuBefore = machineCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      auto each = work(w);
      for (int i = 0; i < kEach && !failed; ++i) {
        if (!each(i)) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) qivo::bench::Fail("a request or insert failed");
  return {kWorkers * kEach, seconds, machineCpuSeconds() - cpuBefore};
}

// One connection of the MySQL client library with the queue insert prepared on it.
class RawConnection {
 public:
  explicit RawConnection(const qivo::bench::BenchEnv& env) : mysql_(mysql_init(nullptr)) {
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8");
    const auto& s = env.server();
    if (mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                           env.cia().Name.c_str(), static_cast<unsigned>(std::stoi(s.port)),
                           nullptr, 0) == nullptr) {
      qivo::bench::Fail(mysql_error(mysql_));
    }
    stmt_ = mysql_stmt_init(mysql_);
    const std::string insert = "INSERT INTO `eventosv2` SET `xml` = ?;";
    if (mysql_stmt_prepare(stmt_, insert.data(), insert.size()) != 0)
      qivo::bench::Fail(mysql_stmt_error(stmt_));
  }
  ~RawConnection() {
    mysql_stmt_close(stmt_);
    mysql_close(mysql_);
  }
  bool Insert(const std::string& xml) {
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = const_cast<char*>(xml.data());
    bind.buffer_length = xml.size();
    return mysql_stmt_bind_param(stmt_, &bind) == 0 && mysql_stmt_execute(stmt_) == 0;
  }

 private:
  MYSQL* mysql_;
  MYSQL_STMT* stmt_ = nullptr;
};

Rate intake(int port, int offset) {
  return measure([port, offset](int w) {
    auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return [client, w, offset](int i) {
      auto reply = client->Post("/dovrel/v1/events", {{"X_ApiKey", "demo-sucursal-centro"}},
                                qivo::bench::BenchEvent(offset + w * kEach + i), "application/xml");
      return reply && reply->status == 201;
    };
  });
}

// Runs `measure` with the agent's HTTP server serving `routes` on a port of its choice.
template <class Measure>
void withServer(std::vector<qivo::server::Route> routes, Measure&& measure) {
  qivo::server::HttpServer server(std::move(routes));
  auto port = server.Bind("");
  if (!port) qivo::bench::Fail(port.error().message());
  std::thread serving([&] { (void)server.Serve(); });
  measure(*port);
  server.Stop();
  serving.join();
}

// The same posts answered by a route of the agent's HTTP server that does `work` with the body and
// answers like the intake (with its access-log line).
template <class Work>
Rate fixedRoute(int offset, Work&& work) {
  Rate rate;
  withServer({{"POST", "/dovrel/v1/events",
               [&](const qivo::server::Request& request, qivo::server::Response& response) {
                 response.status = work(request.body) ? 201 : 500;
                 response.SetContent(R"({"id":1,"msg":"Evento Insertado"})", "application/json");
               }}},
             [&](int port) { rate = intake(port, offset); });
  return rate;
}

}  // namespace

int main() {
  qivo::bench::BenchEnv env;
  const auto loc = env.StartLocation();

  Rate raw;
  Rate exchange;
  Rate insertOnly;
  Rate held;
  Rate heldUntimed;
  Rate working;
  {
    qivo::bench::QuietConsole quiet;
    // The intake alone: the location's passes are kept from running.
    (void)loc->LocalBusy().TryAcquire();
    (void)loc->SendBusy().TryAcquire();
    for (int round = 0; round < qivo::bench::kRounds; ++round) {
      const int offset = round * 100000;
      // Baseline: the same documents inserted straight into the queue from 4 connections of the
      // client library, each with the insert prepared once.
      raw += measure([&](int w) {
        auto connection = std::make_shared<RawConnection>(env);
        return [connection, w, offset](int i) {
          return connection->Insert(qivo::bench::BenchEvent(offset + w * kEach + i));
        };
      });
      // The exchange alone: a route that answers at once.
      exchange += fixedRoute(0, [](const std::string&) { return true; });
      // The exchange and the insert, and nothing else of the intake: the insert runs on the
      // server's worker, as the intake's does.
      insertOnly += fixedRoute(offset + 20000, [&](const std::string& body) {
        return loc->Queue().InsertEvent(body).has_value();
      });
      withServer(qivo::server::ApiRoutes(env.agent()), [&](int port) {
        // The intake, and the same without the statement latency histogram (the pool is idle
        // between the runs); the intake's own counters are plain atomics and stay. The two go
        // first in turn, since the first phase on a new server runs measurably slower.
        for (int turn = 0; turn < 2; ++turn) {
          const bool timed = (round + turn) % 2 == 0;
          // The intake's inserts run on a pool of their own.
          qivo::sql::Pool& inserts = loc->Queue().Intake ? *loc->Queue().Intake : *loc->Queue().DB;
          inserts.SetStatementTimes(timed ? loc->Metrics().MySqlStatements() : nullptr);
          (timed ? held : heldUntimed) += intake(port, offset + (timed ? 40000 : 60000));
          inserts.SetStatementTimes(loc->Metrics().MySqlStatements());
        }
      });
    }
    auto db = qivo::mysql::OpenMYSQL(env.server().user, env.server().password, env.server().host,
                                     env.server().port, env.cia().Name);
    if (!db) qivo::bench::Fail(db.error().message());
    // The rows queued so far are not for the passes.
    if (!(*db)->Exec("UPDATE eventosv2 SET processed = 1, sent = 1"))
      qivo::bench::Fail("update failed");
    loc->LocalBusy().Release();
    loc->SendBusy().Release();

    // The agent as it runs: every accepted event starts the passes, which apply and send it.
    withServer(qivo::server::ApiRoutes(env.agent()), [&](int port) {
      working = intake(port, qivo::bench::kRounds * 100000);
      env.agent().WaitForPasses();
    });
  }
  const double bound = 1 / (1 / raw.perSecond() + 1 / exchange.perSecond());
  std::printf("%d rounds of %d events per phase\n", qivo::bench::kRounds, kWorkers * kEach);
  std::printf("raw inserts, 4 connections:              %8.0f events/s  %5.0f us/event\n",
              raw.perSecond(), raw.cpuMicros());
  std::printf("static route, 4 keep-alive clients:      %8.0f events/s  %5.0f us/event\n",
              exchange.perSecond(), exchange.cpuMicros());
  std::printf("bound (one exchange plus one insert):    %8.0f events/s  %5.0f us/event\n", bound,
              raw.cpuMicros() + exchange.cpuMicros());
  std::printf(
      "route that only inserts (4 clients):     %8.0f events/s  %5.0f us/event  ratio to the "
      "bound %.2f\n",
      insertOnly.perSecond(), insertOnly.cpuMicros(), insertOnly.perSecond() / bound);
  std::printf(
      "intake, 4 keep-alive clients, passes held: %6.0f events/s  %5.0f us/event  ratio to raw "
      "%.2f, to the bound %.2f (goal >= 0.9)\n",
      held.perSecond(), held.cpuMicros(), held.perSecond() / raw.perSecond(),
      held.perSecond() / bound);
  std::printf(
      "intake, passes held, no statement timing: %6.0f events/s  %5.0f us/event  metrics cost: "
      "ratio %.3f with/without (goal >= 0.95)\n",
      heldUntimed.perSecond(), heldUntimed.cpuMicros(), held.perSecond() / heldUntimed.perSecond());
  std::printf(
      "intake with the passes applying and sending: %4.0f events/s  %5.0f us/event  ratio "
      "%.2f\n",
      working.perSecond(), working.cpuMicros(), working.perSecond() / raw.perSecond());
  std::printf("(us/event: processor time of the whole machine per event, every process counted)\n");
  env.PrintSyncCost();
  env.agent().Locations().Clear();
  return 0;
}
