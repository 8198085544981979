// Stands in for the agent: starts `program` (with the arguments that follow) as a child that
// ends with it, from a thread that ends at once, prints the child's id and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qivo::platform::ProcessSpec spec;
  spec.program = argv[1];
  for (int i = 2; i < argc; ++i) spec.arguments.emplace_back(argv[i]);
  spec.endWithAgent = true;
  std::unique_ptr<qivo::platform::ChildProcess> child;
  std::thread([&] {
    auto started = qivo::platform::ChildProcess::Start(spec);
    if (started) child = std::move(*started);
  }).join();
  if (!child) return 1;
  std::printf("%d\n", child->Id());
  std::fflush(stdout);
  for (;;) ::pause();
}
