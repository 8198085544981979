#include "dbf/table/index_cache.hpp"

namespace qivo::dbf {

Status IndexCache::Entry::Refresh(const std::filesystem::path& path) {
  auto identityNow = IdentityOf(path);
  if (!identityNow) return identityNow.error();
  if (!file || identity != *identityNow) {
    *this = Entry{};
    auto opened = File::Open(path, File::Access::kRead);
    if (!opened) return opened.error();
    identity = opened->identity();
    file.emplace(std::move(*opened));
  }
  auto state = ReadCdxHeaderState(*file);
  if (!state) return state.error();
  if (known != *state) {
    // Changed by someone else (or never seen): nothing kept is known to be current.
    reader.reset();
    seekKeys.clear();
    verdict.reset();
    writer.reset();
    known = *state;
  }
  return {};
}

void IndexCache::Entry::Settle(bool succeeded) {
  if (!writer || !writer->lockedLastChange() || !known) return;
  // Under the index lock nobody else changes the file: what the writer left is the header now,
  // as long as it found the header this connection knew.
  if (succeeded && writer->found() == *known) {
    known = writer->left();
  } else {
    known.reset();
  }
}

IndexCache::Lease::~Lease() {
  if (!cache_ || !entry_) return;
  std::lock_guard<std::mutex> lock(cache_->mutex_);
  // Each entry holds a few open files: a connection that went through many tables starts again
  // rather than keep them all open.
  if (cache_->entries_.size() >= kMaximumTables) cache_->entries_.clear();
  cache_->entries_[table_] = std::move(entry_);
}

IndexCache::Lease IndexCache::Take(const std::shared_ptr<IndexCache>& cache,
                                   const FileIdentity& table) {
  std::unique_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(cache->mutex_);
    if (auto it = cache->entries_.find(table); it != cache->entries_.end()) {
      entry = std::move(it->second);
      cache->entries_.erase(it);
    }
  }
  if (!entry) entry = std::make_unique<Entry>();
  return Lease(cache, table, std::move(entry));
}

}  // namespace qivo::dbf
