#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/table_index.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {

// What one connection keeps of the structural indexes it used, from one statement to the next
// (every statement opens its table again): the open index with the pages its seeks read, the
// tags' compiled keys, and the outcome of the check before the first write with the writer that
// check opened. All of it stands while the index is the same file and its header (free-list
// head, update counter) is as this connection last saw or left it; once anybody else changed the
// index it is all made again, the check included.
class IndexCache {
 public:
  struct Entry {
    std::optional<File> file;             // the index file the rest belongs to
    FileIdentity identity;                // which file that is
    std::optional<CdxHeaderState> known;  // its header as this connection last saw or left it
    std::optional<CdxFile> reader;
    std::vector<std::optional<TagKey>> seekKeys;  // per tag of `reader`, where computed
    std::optional<Status> verdict;                // the check before the first write, once made
    std::optional<TableIndex> writer;             // opened by that check when it passed

    // Makes the entry fit the index at `path` as it is now: kept when it is the same file with
    // the header as known, emptied otherwise.
    [[nodiscard]] Status Refresh(const std::filesystem::path& path);
    // After a change through `writer`: when it changed the index after finding the header this
    // connection knew, the header it left is known now; a change that failed, or found the index
    // changed by somebody else, leaves nothing known, so that the next statement starts afresh.
    // Changes by others after this one are seen by the next Refresh.
    void Settle(bool succeeded);
  };

  // An entry taken out for one statement and put back when the lease ends. Two statements of
  // one connection running at once never share an entry: the second one gets an empty entry.
  class Lease {
   public:
    Lease(std::shared_ptr<IndexCache> cache, FileIdentity table, std::unique_ptr<Entry> entry)
        : cache_(std::move(cache)), table_(table), entry_(std::move(entry)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Entry& operator*() const { return *entry_; }
    Entry* operator->() const { return entry_.get(); }

   private:
    std::shared_ptr<IndexCache> cache_;
    FileIdentity table_;
    std::unique_ptr<Entry> entry_;
  };

  // The entry of the table file `table` (empty the first time).
  static Lease Take(const std::shared_ptr<IndexCache>& cache, const FileIdentity& table);

 private:
  static constexpr std::size_t kMaximumTables = 64;

  std::mutex mutex_;
  std::map<FileIdentity, std::unique_ptr<Entry>> entries_;  // guarded by mutex_
};

}  // namespace qivo::dbf
