// trelvos-sim: the simulator of the central service as a program, for the demo and the
// end-to-end tests. Usage: trelvos-sim [--host 127.0.0.1] [--port 0] [--data <folder>]
// Prints "listening on <host>:<port>" once it serves; Ctrl+C or SIGTERM ends it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "trelvos_sim.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

int Usage() {
  std::fprintf(stderr, "uso: trelvos-sim [--host <ip>] [--port <n>] [--data <carpeta>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string data;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--host") {
      host = argv[++i];
    } else if (arg == "--port") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return Usage();
      port = static_cast<int>(value);
    } else if (arg == "--data") {
      data = argv[++i];
    } else {
      return Usage();
    }
  }

  qivo::trelvossim::TrelvosSim sim;
  if (!data.empty()) {
    if (auto loaded = sim.LoadData(data); !loaded) {
      std::fprintf(stderr, "trelvos-sim: %s\n", loaded.error().message().c_str());
      return 1;
    }
  }
  auto listening = sim.Start(host, port);
  if (!listening) {
    std::fprintf(stderr, "trelvos-sim: %s\n", listening.error().message().c_str());
    return 1;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::printf("listening on %s:%d\n", host.c_str(), *listening);
  std::fflush(stdout);
  while (stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim.Stop();
  return 0;
}
