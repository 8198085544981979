// One of several users appending to one table at once, in its own process, as a FoxPro program
// would: every append takes the table's header lock (and the index's, when it has one). Appends
// records WRITER = <name>, SEQ = 1..<count> in order. Once the table is open it says so by
// creating "<go file>.<name>", and it starts appending only once <go file> exists: the users
// started together really append at the same time, however long each took to start.
//
// usage: dbf_append_writer <table.dbf> <name> <count> <go file>
// Exit status 0 when every append succeeded, 1 at the first that failed, 2 for wrong arguments,
// 3 when the go file never came.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dbf/table/table.hpp"

using namespace qivo::dbf;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: dbf_append_writer <table.dbf> <name> <count> <go file>\n");
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const std::string name = argv[2];
  const int count = std::atoi(argv[3]);
  const std::filesystem::path go = argv[4];

  // However long the other writer holds the lock, this one waits for it rather than fail.
  LockPolicy locks;
  locks.duration = std::chrono::seconds(60);
  auto table = Table::Open(path, Table::Access::kReadWrite, locks);
  if (!table) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), table.error().message().c_str());
    return 1;
  }
  const Field* writer = table->header().FindField("WRITER");
  const Field* sequence = table->header().FindField("SEQ");
  if (writer == nullptr || sequence == nullptr) return 1;

  std::FILE* ready = std::fopen((go.string() + "." + name).c_str(), "w");
  if (ready == nullptr) return 1;
  std::fclose(ready);
  // Waits for the go file a minute at the most.
  for (int waited = 0; !std::filesystem::exists(go); ++waited) {
    if (waited == 60000) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 1; i <= count; ++i) {
    auto appended =
        table->Append({{writer, Value(name)}, {sequence, Value(std::int64_t{i})}}, false);
    if (!appended) {
      std::fprintf(stderr, "%s, append %d: %s\n", name.c_str(), i,
                   appended.error().message().c_str());
      return 1;
    }
    // A breath between appends, as any real program takes: a writer waiting for the lock backs
    // off up to a third of a second between tries, and appending in a tight loop would let one
    // writer finish before the other ever found the lock free.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
