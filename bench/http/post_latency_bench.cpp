// The desktop software's posts while other clients hold connections open: latency of posts from
// one keep-alive client, first on a quiet server, then with 300 connections from another
// loopback address (127.0.0.2) that trickle a header byte every second and 300 that stay idle,
// then with 1,000 such connections from 127.0.0.2 while 100 clients from 127.0.0.3 post 8 MiB
// bodies to the event intake under a key that names no location. The quiet run is the baseline;
// the figures are the ratios p99(loaded)/p99(quiet), measured in the same run, and the growth of
// the server's resident memory under the attack.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "main/agent.hpp"
#include "platform/process_stats.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "support/raw_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qivo::testing::RawSocket;

constexpr const char* kSlowSource = "127.0.0.2";
constexpr const char* kFloodSource = "127.0.0.3";
constexpr int kFlooders = 100;
constexpr std::size_t kFloodBody = 8 * 1024 * 1024 - 1;
// Posts come in bursts; each burst opens a new connection, as the desktop software does after
// the server closed its idle one.
constexpr int kRounds = 5;
constexpr int kBurstsPerRound = 4;
constexpr int kPostsPerBurst = 100;
constexpr auto kGiveUp = std::chrono::seconds(5);  // a post not answered by then failed
constexpr const char* kBody =
    R"(<event dev="CAJA1" usr="1" time="20240115093000" loc="1" ref="V-100" type="ALTART" )"
    R"(src="100" version="1"><action cmd="write" tbl="arts"><keys numart="100"></keys>)"
    R"(<flds desart="Martillo de bola" precio1="149.90"></flds></action></event>)";

// Connections that hold the server without ever finishing a request: half send nothing, half
// send one byte of a request header every second (reconnecting when the server drops them).
// The trickling clients are independent, so their bytes are spread over the second.
class SlowClients {
 public:
  SlowClients(int port, int trickling, int idle) : port_(port) {
    for (int i = 0; i < idle; ++i) idle_.emplace_back(port, kSlowSource);
    for (int i = 0; i < trickling; ++i) trickling_.push_back({RawSocket(port, kSlowSource), 0});
    thread_ = std::thread([this] { Trickle(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Trickle() {
    static const std::string header =
        "POST /bench/post HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(4000, 'x');
    constexpr auto kStep = std::chrono::milliseconds(10);
    const std::size_t perStep = std::max<std::size_t>(1, trickling_.size() / 100);  // 100 a second
    for (std::size_t next = 0; !stop_; std::this_thread::sleep_for(kStep)) {
      for (std::size_t n = 0; n < perStep; ++n, next = (next + 1) % trickling_.size()) {
        auto& [socket, sent] = trickling_[next];
        if (!socket.Send(std::string_view(header).substr(sent % header.size(), 1))) {
          socket = RawSocket(port_, kSlowSource);
          sent = 0;
          continue;
        }
        ++sent;
      }
    }
  }

  int port_;
  std::vector<RawSocket> idle_;
  std::vector<std::pair<RawSocket, std::size_t>> trickling_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Clients that post 8 MiB bodies to the event intake under a key that names no location, each
// starting over as soon as the server has answered or closed.
class Flood {
 public:
  explicit Flood(int port) {
    for (int i = 0; i < kFlooders; ++i) threads_.emplace_back([this, port] { Post(port); });
  }
  ~Flood() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  void Post(int port) {
    const std::string header =
        "POST /dovrel/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "X_ApiKey: inventada\r\nContent-Length: " +
        std::to_string(kFloodBody) + "\r\n\r\n";
    const std::string piece(64 * 1024, 'x');
    while (!stop_) {
      RawSocket socket(port, kFloodSource);
      if (!socket.Send(header)) continue;
      for (std::size_t sent = 0; sent < kFloodBody && !stop_; sent += piece.size()) {
        if (!socket.Send(std::string_view(piece).substr(0, kFloodBody - sent))) break;
      }
      (void)socket.ReadReply(true, std::chrono::milliseconds(500));
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The largest resident memory of this process while it lives, sampled every 20 ms.
class PeakMemory {
 public:
  PeakMemory() : thread_([this] { Sample(); }) {}
  ~PeakMemory() { Stop(); }
  std::uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void Sample() {
    while (!stop_) {
      peak_ = std::max<std::uint64_t>(peak_, qivo::platform::ResidentMemoryBytes().value_or(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

// The posts of one condition (quiet or loaded), gathered over the rounds.
struct Sample {
  std::vector<double> latencies;  // microseconds
  int failed = 0;
};

void PostBursts(int port, Sample& sample) {
  for (int burst = 0; burst < kBurstsPerRound && sample.failed < 3; ++burst) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_connection_timeout(kGiveUp);
    client.set_read_timeout(kGiveUp);
    for (int i = 0; i < kPostsPerBurst && sample.failed < 3; ++i) {
      const auto start = Clock::now();
      auto reply = client.Post("/bench/post", kBody, "application/xml");
      const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
      if (!reply || reply->status != 201) {
        ++sample.failed;
        continue;
      }
      sample.latencies.push_back(elapsed.count());
    }
  }
}

struct Figures {
  double p50 = 0;  // microseconds
  double p99 = 0;
  std::size_t answered = 0;
  int failed = 0;
};

Figures Summary(Sample sample) {
  Figures figures{.answered = sample.latencies.size(), .failed = sample.failed};
  if (sample.latencies.empty()) return figures;
  std::vector<double>& sorted = sample.latencies;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&](double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
  };
  figures.p50 = at(0.50);
  figures.p99 = at(0.99);
  return figures;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-42s p50 %8.0f us   p99 %8.0f us   answered %4zu   failed %d\n", what, f.p50,
              f.p99, f.answered, f.failed);
}

}  // namespace

int main() {
  // The access log is part of the server's cost: keep it, but send it nowhere.
  const int console = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);

  // A cheap handler for the desktop's posts: the figure is the server's, not the event
  // intake's. The intake itself is there for the clients with a made-up key.
  qivo::main::Agent idle;
  std::vector<qivo::server::Route> routes = qivo::server::ApiRoutes(idle);
  routes.push_back({"POST", "/bench/post", [](const auto& request, auto& response) {
                      response.status = 201;
                      response.body = R"({"id":)" + std::to_string(request.body.size()) + "}";
                    }});
  qivo::server::HttpServer server(routes);
  const int port = *server.Bind("");
  std::thread serving([&] { (void)server.Serve(); });

  // Quiet and loaded posts alternate round by round, so that all meet the same swings in what
  // else this machine runs.
  Sample quietSample;
  Sample loadedSample;
  Sample attackSample;
  std::uint64_t growth = 0;  // the largest over the rounds
  for (int round = 0; round < kRounds && loadedSample.failed < 3 && attackSample.failed < 3;
       ++round) {
    PostBursts(port, quietSample);
    {
      SlowClients slow(port, 300, 300);
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the trickle is under way
      PostBursts(port, loadedSample);
    }
    // The server closes the connections the clients dropped before the next posts go on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
      const std::uint64_t before = qivo::platform::ResidentMemoryBytes().value_or(0);
      PeakMemory peak;
      {
        SlowClients slow(port, 500, 500);
        Flood flood(port);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PostBursts(port, attackSample);
      }
      const std::uint64_t highest = peak.Stop();
      growth = std::max(growth, highest > before ? highest - before : 0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const Figures quiet = Summary(std::move(quietSample));
  const Figures loaded = Summary(std::move(loadedSample));
  const Figures attack = Summary(std::move(attackSample));
  server.Stop();
  serving.join();

  ::dup2(console, 1);
  std::printf("posts, %d rounds of %d bursts of %d, each burst on a new keep-alive connection\n",
              kRounds, kBurstsPerRound, kPostsPerBurst);
  Print("quiet server:", quiet);
  Print("300 trickling + 300 idle (127.0.0.2):", loaded);
  Print("1,000 slow + 100 x 8 MiB unauthenticated:", attack);
  const auto ratio = [&](const char* what, const Figures& f) {
    if (f.failed > 0 || f.answered == 0) {
      std::printf("  ratio p99(%s)/p99(quiet): posts failed (not answered within %llds)\n", what,
                  static_cast<long long>(kGiveUp.count()));
    } else {
      std::printf("  ratio p99(%s)/p99(quiet): %.2f (goal <= 2)\n", what, f.p99 / quiet.p99);
    }
  };
  ratio("slow", loaded);
  ratio("attack", attack);
  std::printf("  memory growth under the attack: %.1f MB (goal < 64 MB)\n",
              static_cast<double>(growth) / (1024.0 * 1024.0));
  return 0;
}
