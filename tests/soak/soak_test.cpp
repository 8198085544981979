// The agent under a steady load with faults injected, for a given number of minutes
// (QIVO_SOAK_MINUTES, default 2), all on loopback: one agent serving two sites of one company, a
// MariaDB server of its own, the simulator of the central service and the example plugin.
//
// Eight clients post events to the two sites while idle and trickling connections hang on the
// API; each site receives the other's events from the central service. In turn the MariaDB server
// is killed and started again, the central service goes away and comes back, refuses posts, the
// plugin processes are killed, the agent itself is killed (SIGKILL) and started again, one
// location is changed over the API (PUT) and the MariaDB server hangs (SIGSTOP) for 30 s. Then
// the load stops, the agent drains its queues, and every event is checked against what its client
// was told. Run by scripts/soak.sh.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/agent_road/private_mariadb.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql/driver.hpp"
#include "sql/value.hpp"
#include "support/raw_socket.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Site {
  std::string apiKey;
  std::string name;  // of its database
  fs::path dbf;
};

// What a client was told of one post.
enum class Told { kAccepted, kRefused, kNoAnswer };

struct Post {
  std::size_t site = 0;
  std::string numart;
  Told told = Told::kNoAnswer;
  std::int64_t id = 0;  // the queue number of an accepted event
};

// Every post of every client, in no particular order.
class Ledger {
 public:
  void Add(Post post) {
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(post));
  }
  [[nodiscard]] std::vector<Post> Posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
};

// The processes whose executable is `program`.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> pids;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(program, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
    if (!gone && exe == wanted) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Resident memory of a process in kB; 0 when it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Connections that hold on to the API without ever finishing a request: some idle, some sending a
// byte of a request line every second. The server drops them at its deadline; they come back.
// They come from another address (another PC of the office), as the desktop's posts must keep
// their own share of the server's connections.
class Loiterers {
 public:
  Loiterers(int port, int idle, int trickling) {
    thread_ = std::jthread([=, this](std::stop_token stop) { run(stop, port, idle, trickling); });
  }
  [[nodiscard]] long Reconnects() const { return reconnects_; }

 private:
  void run(const std::stop_token& stop, int port, int idle, int trickling) {
    std::vector<RawSocket> idlers;
    std::vector<RawSocket> tricklers;
    const std::string request = "POST /dovrel/v1/events HTTP/1.1\r\nHost: x\r\n";
    std::size_t at = 0;
    while (!stop.stop_requested()) {
      const auto refill = [&](std::vector<RawSocket>& group, int size) {
        std::erase_if(group, [](const RawSocket& s) { return !s.connected(); });
        while (static_cast<int>(group.size()) < size) {
          group.emplace_back(port, "127.0.0.2");
          ++reconnects_;
          if (!group.back().connected()) break;  // the agent is down; try on the next round
        }
      };
      refill(idlers, idle);
      refill(tricklers, trickling);
      const std::string byte = request.substr(at % request.size(), 1);
      std::erase_if(tricklers, [&](RawSocket& s) { return !s.Send(byte); });
      std::erase_if(idlers, [](RawSocket& s) { return !s.ReadSome(0ms).has_value(); });
      ++at;
      for (int i = 0; i < 10 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    }
  }

  std::atomic<long> reconnects_ = 0;
  std::jthread thread_;
};

// What the load left in a site's tables.
struct Tables {
  std::set<std::string> mySql;     // numart of every row of arts
  std::map<std::string, int> dbf;  // records of arts.dbf per NUMART
  long unfinished = -1;            // queued events not yet processed or not yet sent
};

Tables ReadTables(AgentHarness& harness, const Site& site) {
  Tables tables;
  // A connection of its own: the server was killed and started again under the harness's pool.
  const MariaDbServer& server = harness.server();
  auto db = mysql::OpenMYSQL(server.user, server.password, server.host, server.port, site.name);
  if (!db) {
    ADD_FAILURE() << db.error().message();
    return tables;
  }
  if (auto row =
          (*db)->QueryRow("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0")) {
    // COUNT(*) comes back as text over MariaDB's text protocol.
    if (auto count = sql::AsString((*row)[0])) tables.unfinished = std::stol(*count);
  }
  if (auto rows = (*db)->Query("SELECT numart FROM arts")) {
    for (auto more = rows->Next(); more && *more; more = rows->Next()) {
      if (auto numart = sql::AsString(rows->Values()[0])) tables.mySql.insert(*numart);
    }
  }
  (void)(*db)->Close();
  // Debian's python3-dbfread reads the table: a reader that is not the agent's own.
  const fs::path script = harness.folder() / "arts_keys.py";
  if (!fs::exists(script)) {
    WriteFile(script,
              "import dbfread, sys\n"
              "for r in dbfread.DBF(sys.argv[1], char_decode_errors='strict'):\n"
              "    print(r['NUMART'].strip())\n");
  }
  const fs::path output = harness.folder() / ("arts_keys-" + site.name + ".txt");
  ChildProcess reader("/usr/bin/python3", {script.string(), (site.dbf / "arts.dbf").string()},
                      harness.folder(), output);
  if (reader.WaitFor(5min) == 0) {
    std::istringstream keys(ReadFile(output));
    for (std::string key; std::getline(keys, key);) ++tables.dbf[key];
  } else {
    ADD_FAILURE() << "arts.dbf of " << site.name << " does not read: " << ReadFile(output);
  }
  return tables;
}

// The numart of every event `apiKey` sent to the central service, in the order it arrived.
std::vector<std::string> SentBy(trelvossim::TrelvosSim& sim, const std::string& apiKey) {
  static const std::regex numartOf("src=\"([^\"]+)\"");
  std::vector<std::string> numarts;
  for (const auto& e : sim.Events()) {
    std::smatch m;
    if (e.origin == apiKey && std::regex_search(e.info, m, numartOf)) numarts.push_back(m[1]);
  }
  return numarts;
}

class Soak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(mysql::Register()); }
};

TEST_F(Soak, EveryEventAppliedAndSentOnceUnderFaults) {
  const char* setting = std::getenv("QIVO_SOAK_MINUTES");
  const double minutes = setting != nullptr ? std::atof(setting) : 2.0;
  ASSERT_GT(minutes, 0.0);

  PrivateMariaDb database;
  AgentHarness harness(database.server());
  // Named as the agent names them from the central service's answer (the server is this test's
  // own), so that a change of a location over the API keeps its database.
  const std::string rfc = "DEM010101AB1";
  std::vector<Site> sites = {{"demo-sucursal-centro", "dem010101ab1_1", {}},
                             {"demo-sucursal-norte", "dem010101ab1_2", {}}};
  const fs::path plugin = harness.bin() / "plugins" / "ejemplo";
  fs::create_directories(plugin.parent_path());
  fs::copy_file(QIVO_EXAMPLE_PLUGIN, plugin);
  nlohmann::json cias = nlohmann::json::array();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    sites[i].dbf = harness.folder() / ("dbf" + std::to_string(i));
    PlaceMonthTables(sites[i].dbf);
    harness.MakeDemoTables(sites[i].dbf);
    cias.push_back(CiaEntry(sites[i].name, sites[i].dbf, harness.sim().Url(), sites[i].apiKey,
                            plugin.string()));
  }
  harness.Configure(cias);
  harness.Start();
  const fs::path agent = harness.agent();

  // Idle size: both locations started, a first event through each.
  for (std::size_t i = 0; i < sites.size(); ++i) {
    auto reply = harness.PostEvent(sites[i].apiKey, ArticleEvent("W" + std::to_string(i)));
    ASSERT_TRUE(reply && reply->status == 201) << harness.Console();
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const Site& s : sites) {
          if (harness.ScalarIn(s.name, "SELECT COUNT(*) FROM arts") != "2") return false;
        }
        return true;
      },
      60s))
      << harness.Console();
  ASSERT_EQ(ProcessesOf(agent).size(), 1u);
  const long idleKb = ResidentKb(ProcessesOf(agent).front());

  // ---- the load ----
  Ledger ledger;
  std::atomic<bool> loading = true;
  std::vector<std::jthread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      const std::size_t site = static_cast<std::size_t>(c) % sites.size();
      for (long n = 0; loading; ++n) {
        Post post{site, "K" + std::to_string(c) + "-" + std::to_string(n)};
        auto reply = harness.PostEvent(sites[site].apiKey, ArticleEvent(post.numart, "soak"));
        if (!reply) {
          // Refused connections carry nothing; a request cut off may have been stored or not.
          post.told =
              reply.error() == httplib::Error::Connection ? Told::kRefused : Told::kNoAnswer;
        } else if (reply->status == 201) {
          post.told = Told::kAccepted;
          post.id = nlohmann::json::parse(reply->body).at("id").get<std::int64_t>();
        } else {
          post.told = Told::kRefused;
        }
        ledger.Add(post);
        // A busy till rather than a flood: the queues stay short enough to drain in minutes.
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  auto loiterers = std::make_unique<Loiterers>(harness.port(), 100, 100);

  // ---- the faults, in turn ----
  std::map<std::string, int> faults;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double, std::ratio<60>>(minutes));
  const auto pause = [&](std::chrono::seconds span) {
    const auto until = std::min(Clock::now() + span, deadline);
    while (Clock::now() < until) std::this_thread::sleep_for(100ms);
  };
  for (int turn = 0; Clock::now() < deadline; ++turn) {
    pause(8s);
    if (Clock::now() >= deadline) break;
    switch (turn % 7) {
      case 0:
        database.Kill();
        std::this_thread::sleep_for(3s);
        database.Start();
        ++faults["mariadb restarted"];
        break;
      case 1:
        harness.sim().GoDown(8s);
        ++faults["central service down"];
        break;
      case 2:
        harness.sim().SetFault(trelvossim::Route::PostEvent,
                               trelvossim::AnswerStatus(500, std::nullopt, 5));
        harness.sim().SetFault(trelvossim::Route::GetEvents,
                               trelvossim::AnswerStatus(502, std::nullopt, 3));
        ++faults["central service failing"];
        break;
      case 3:
        for (pid_t pid : ProcessesOf(plugin)) ::kill(pid, SIGKILL);
        ++faults["plugins killed"];
        break;
      case 4:
        harness.Kill();
        harness.Start();
        ++faults["agent killed"];
        break;
      case 5: {
        // The same location again (as an installer would after moving nothing): it must go on
        // without refusing a post, losing or doubling an event.
        const Site& changed = sites[static_cast<std::size_t>(turn / 7) % sites.size()];
        const nlohmann::json body = {{"rfc", rfc},
                                     {"dirdbf", changed.dbf.string()},
                                     {"apikey", changed.apiKey},
                                     {"apihost", harness.sim().Url()}};
        auto reply = harness.Call("PUT", "/dovrel/v1/locations/" + changed.apiKey, body.dump());
        EXPECT_TRUE(reply && reply->status == 200)
            << (reply ? reply->body : std::string("no answer")) << harness.Console();
        ++faults["location changed"];
        break;
      }
      case 6:
        database.Pause();
        std::this_thread::sleep_for(30s);
        database.Resume();
        ++faults["mariadb hung 30 s"];
        break;
    }
  }
  loading = false;
  clients.clear();
  const long loitering = loiterers->Reconnects();
  loiterers.reset();
  harness.sim().ClearFaults();

  // ---- drain ----
  const std::vector<Post> posts = ledger.Posts();
  std::vector<std::vector<Post>> accepted(sites.size());
  std::map<std::string, Told> toldOf;
  for (const Post& p : posts) {
    toldOf[p.numart] = p.told;
    if (p.told == Told::kAccepted) accepted[p.site].push_back(p);
  }
  for (auto& a : accepted) {
    std::sort(a.begin(), a.end(), [](const Post& x, const Post& y) { return x.id < y.id; });
  }
  std::vector<Tables> tables(sites.size());
  const auto readAll = [&] {
    for (std::size_t i = 0; i < sites.size(); ++i) tables[i] = ReadTables(harness, sites[i]);
  };
  // Accepted events of `from` that the other site has not yet in both its stores.
  const auto notYetIn = [&](const Tables& there, const std::vector<Post>& from) {
    std::size_t missing = 0;
    for (const Post& p : from) {
      if (there.mySql.count(p.numart) == 0 || there.dbf.count(p.numart) == 0) ++missing;
    }
    return missing;
  };
  bool drained = false;
  for (const auto until = Clock::now() + 10min; !drained && Clock::now() < until;) {
    readAll();
    drained = true;
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const std::size_t missing = notYetIn(tables[(i + 1) % sites.size()], accepted[i]);
      if (tables[i].unfinished != 0 || missing != 0) {
        std::fprintf(stderr, "soak: draining %s: %ld queued, %zu not yet at the other site\n",
                     sites[i].name.c_str(), tables[i].unfinished, missing);
        drained = false;
      }
    }
    if (!drained) std::this_thread::sleep_for(2s);
  }
  EXPECT_TRUE(drained) << "the queues did not drain within ten minutes\n" << harness.Console();
  readAll();

  // ---- the figures ----
  std::size_t sentNever = 0, sentTwice = 0, outOfOrder = 0, lostMySql = 0, remoteLostMySql = 0;
  std::size_t dbfLost = 0, dbfDoubled = 0, remoteApplied = 0, unknownApplied = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Tables& own = tables[i];
    const Tables& there = tables[(i + 1) % sites.size()];
    // Sent: each accepted event reached the central service, the first time in queue order.
    std::map<std::string, int> times;
    std::vector<std::string> firstSeen;
    for (const std::string& n : SentBy(harness.sim(), sites[i].apiKey)) {
      if (times[n]++ == 0 && toldOf.count(n) != 0 && toldOf[n] == Told::kAccepted)
        firstSeen.push_back(n);
    }
    std::map<std::string, std::size_t> place;
    for (const Post& p : accepted[i]) {
      place[p.numart] = place.size();
      if (times[p.numart] == 0) ++sentNever;
      if (times[p.numart] > 1) sentTwice += static_cast<std::size_t>(times[p.numart] - 1);
    }
    for (std::size_t k = 1; k < firstSeen.size(); ++k) {
      if (place[firstSeen[k - 1]] > place[firstSeen[k]]) ++outOfOrder;
    }
    // Applied: in the site's own database, and in the other site's database and DBF tables.
    for (const Post& p : accepted[i]) {
      const auto records = there.dbf.count(p.numart) != 0 ? there.dbf.at(p.numart) : 0;
      if (own.mySql.count(p.numart) == 0) ++lostMySql;
      if (there.mySql.count(p.numart) == 0) ++remoteLostMySql;
      if (records == 0) ++dbfLost;
      if (records > 1) ++dbfDoubled;
      if (records >= 1 && there.mySql.count(p.numart) != 0) ++remoteApplied;
    }
    for (const Post& p : posts) {
      if (p.site != i || p.told == Told::kAccepted) continue;
      if (there.dbf.count(p.numart) != 0 && there.dbf.at(p.numart) > 1) ++dbfDoubled;
      // A refused post must have left nothing; an unanswered one may have been stored.
      if (p.told == Told::kRefused && own.mySql.count(p.numart) != 0) ++lostMySql;
      if (p.told == Told::kNoAnswer && own.mySql.count(p.numart) != 0) ++unknownApplied;
    }
  }

  // ---- the end: no plugin left, memory back near its idle size ----
  const long endKb = ResidentKb(ProcessesOf(agent).front());
  harness.Terminate();
  const std::size_t pluginsLeft = ProcessesOf(plugin).size();

  std::size_t acceptedCount = 0;
  for (const auto& a : accepted) acceptedCount += a.size();
  std::size_t refused = 0, noAnswer = 0;
  for (const Post& p : posts) {
    refused += p.told == Told::kRefused ? 1 : 0;
    noAnswer += p.told == Told::kNoAnswer ? 1 : 0;
  }
  std::printf(
      "soak: %.1f minutes, %zu posts: %zu accepted, %zu refused, %zu unanswered (%zu of "
      "them stored)\n",
      minutes, posts.size(), acceptedCount, refused, noAnswer, unknownApplied);
  std::printf("soak: %ld idle and trickling connections opened\n", loitering);
  std::printf("soak: faults:");
  for (const auto& [what, count] : faults) std::printf(" %s %d,", what.c_str(), count);
  std::printf("\nsoak: applied locally, missing %zu; sent never %zu, twice %zu, out of order %zu\n",
              lostMySql, sentNever, sentTwice, outOfOrder);
  std::printf(
      "soak: remote events applied to MySQL and DBF %zu, missing in MySQL %zu, missing in "
      "DBF %zu, doubled in DBF %zu\n",
      remoteApplied, remoteLostMySql, dbfLost, dbfDoubled);
  std::printf("soak: plugin processes left %zu; agent memory idle %.1f MB, after %.1f MB\n",
              pluginsLeft, idleKb / 1024.0, endKb / 1024.0);

  EXPECT_GT(acceptedCount, 0u);
  EXPECT_EQ(lostMySql, 0u);
  EXPECT_EQ(sentNever, 0u);
  // The central service's protocol has no idempotency key: when the service took an event but the
  // agent could not record the send (the agent killed, MariaDB gone, the answer cut off by the
  // service going down), the event goes again, once per location at most.
  const int cutOffs =
      faults["agent killed"] + faults["mariadb restarted"] + faults["central service down"];
  EXPECT_LE(sentTwice, 2u * static_cast<std::size_t>(cutOffs));
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_EQ(remoteLostMySql, 0u);
  EXPECT_EQ(dbfLost, 0u);
  EXPECT_EQ(dbfDoubled, 0u);
  EXPECT_EQ(pluginsLeft, 0u);
  EXPECT_LT(endKb, idleKb * 2 + 16 * 1024) << "memory did not come back near its idle size";
}

}  // namespace
}  // namespace qivo::testing
