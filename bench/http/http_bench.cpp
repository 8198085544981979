// Requests per second of the hello check on loopback, 4 keep-alive clients, against the same
// HTTP library answering a static route with the same body, measured in the same run.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "main/agent.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"

namespace {

constexpr int kClients = 4;
constexpr auto kDuration = std::chrono::seconds(3);

double RequestsPerSecond(int port, const char* path) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto until = std::chrono::steady_clock::now() + kDuration;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      while (std::chrono::steady_clock::now() < until) {
        auto reply = client.Get(path);
        if (!reply || reply->status != 200) {
          failed = true;
          return;
        }
        ++done;
      }
    });
  }
  for (auto& c : clients) c.join();
  if (failed) std::fprintf(stderr, "a request failed\n");
  return static_cast<double>(done) / std::chrono::duration<double>(kDuration).count();
}

}  // namespace

int main() {
  // The agent's access log writes a line per request to standard output: keep it (it is part of
  // the agent's cost) but send it nowhere.
  const int console = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);

  qivo::main::Agent idle;  // no location: the figure is the server's
  qivo::server::HttpServer agent(qivo::server::ApiRoutes(idle));
  const int agentPort = *agent.Bind("");
  std::thread agentThread([&] { (void)agent.Serve(); });

  httplib::Server baseline;
  baseline.set_tcp_nodelay(true);
  baseline.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"msg":"Hello Dovrel"})", "application/json; charset=utf-8");
  });
  const int baselinePort = baseline.bind_to_any_port("127.0.0.1");
  std::thread baselineThread([&] { baseline.listen_after_bind(); });

  const double base = RequestsPerSecond(baselinePort, "/hello");
  const double ours = RequestsPerSecond(agentPort, "/dovrel/v1/hello");
  agent.Stop();
  baseline.stop();
  agentThread.join();
  baselineThread.join();

  ::dup2(console, 1);
  std::printf("hello check, %d keep-alive clients, %llds each\n", kClients,
              static_cast<long long>(kDuration.count()));
  std::printf("  baseline (static route, same library): %10.0f requests/s\n", base);
  std::printf("  agent (routes, access log, recovery):   %10.0f requests/s\n", ours);
  std::printf("  ratio agent/baseline: %.2f\n", ours / base);
  return 0;
}
