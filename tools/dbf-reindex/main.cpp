// dbf-reindex <table.dbf>...: rebuilds every tag of each table's structural index (.cdx) from
// its records, as FoxPro's REINDEX does, under the table's header lock and the index lock (it
// waits up to ten seconds for them). The new index is written through the table's journal and
// then over the old file in place (never by replacing the file, which a FoxPro program may hold
// open), keeping the order of its tags. A table with a tag whose keys are not computed exactly
// here (another collation, an unsupported expression, a datetime key) is refused and left as it
// was. Prints the tags built and the records read; exit status 0 when every table was rebuilt.
#include <chrono>
#include <cstdio>

#include "dbf/table/index_build.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dbf-reindex <table.dbf>...\n");
    return 2;
  }
  qivo::dbf::LockPolicy locks;
  locks.duration = std::chrono::seconds(10);
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    auto rebuilt = qivo::dbf::Reindex(argv[i], locks);
    if (!rebuilt) {
      std::fprintf(stderr, "dbf-reindex: %s: %s\n", argv[i], rebuilt.error().message().c_str());
      ++failures;
      continue;
    }
    std::printf("%s: %u record(s) read\n", argv[i], static_cast<unsigned>(rebuilt->records));
    for (std::size_t t = 0; t < rebuilt->tags.size(); ++t) {
      const qivo::dbf::RebuiltTag& tag = rebuilt->built[t];
      std::printf("  tag %s rebuilt: %s%s%s, %zu key(s)\n", rebuilt->tags[t].c_str(),
                  tag.expression.c_str(), tag.forExpression.empty() ? "" : " FOR ",
                  tag.forExpression.c_str(), tag.entries);
    }
    std::printf("%s reindexed: %zu tag(s) rebuilt from %u record(s)\n", argv[i],
                rebuilt->tags.size(), static_cast<unsigned>(rebuilt->records));
  }
  return failures == 0 ? 0 : 1;
}
