#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/cdx_page.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

// Keeps the trees of a compound index while FoxPro shares it. A change happens between Lock()
// and Commit(): Lock takes FoxPro's index lock byte and drops the pages kept from earlier changes
// when the file's free-list head or update counter moved (someone else changed the index);
// Insert and Remove edit pages in memory (leaf re-encoding, splits, a root split that keeps the
// root page where the tag header points, removal of emptied pages, sibling links on every
// level); Stage adds the changed pages to the statement's commit plan, children first and parents
// last, then the free-list head and the counter + 1; once the plan is committed (through the
// journal, with the record), Finish records the outcome and releases the lock.
class CdxWriter {
 public:
  // `pads` gives, per tag in the index's order, the byte trailing pad is made of.
  static Result<CdxWriter> Open(const std::filesystem::path& path, std::vector<char> pads,
                                const LockPolicy& locks);
  // The same for an index whose tags were read already.
  static Result<CdxWriter> Open(const std::filesystem::path& path, std::vector<CdxTag> tags,
                                std::vector<char> pads, const LockPolicy& locks);

  [[nodiscard]] const std::vector<CdxTag>& tags() const noexcept { return tags_; }

  // How long later changes wait for the index lock (the connection's SET REPROCESS).
  void UseLocks(const LockPolicy& locks) { locks_ = locks; }

  [[nodiscard]] Status Lock();
  // Whether tag `tag` holds exactly this entry.
  [[nodiscard]] Result<bool> Contains(std::size_t tag, const CdxEntry& entry);
  // The first record whose key is `key`, if any.
  [[nodiscard]] Result<std::optional<std::uint32_t>> FindKey(std::size_t tag,
                                                             const std::string& key);
  [[nodiscard]] Status Insert(std::size_t tag, const CdxEntry& entry);
  [[nodiscard]] Status Remove(std::size_t tag, const CdxEntry& entry);
  // The pages changed since Lock(), and the file header after them, as writes of `plan`.
  [[nodiscard]] Status Stage(CommitPlan& plan);
  // After the plan holding the staged writes was committed (or failed to be): the pages kept
  // are the file's now, or all forgotten. Releases the lock.
  void Finish(bool committed);
  // Forgets the changes not committed and releases the lock.
  void Abandon();

  // The file header as the last Lock() found it, and as the last Commit() left it: a caller that
  // knew the first can tell that nobody else changed the index in between.
  [[nodiscard]] CdxHeaderState found() const noexcept { return found_; }
  [[nodiscard]] CdxHeaderState left() const noexcept { return {freeHead_, counter_}; }

 private:
  struct Cached {
    CdxNode node;
    std::size_t tag = 0;
    int depth = 0;  // 0 for the root
    bool dirty = false;
    bool fresh = false;  // allocated by the change under way
  };
  struct Step {
    std::uint32_t page = 0;
    std::size_t index = 0;
  };

  CdxWriter(File file, std::vector<CdxTag> tags, std::vector<char> pads, LockPolicy locks)
      : file_(std::move(file)), tags_(std::move(tags)), pads_(std::move(pads)), locks_(locks) {}

  [[nodiscard]] Result<Cached*> load(std::size_t tag, std::uint32_t page, int depth);
  [[nodiscard]] Result<std::vector<Step>> descend(std::size_t tag, const CdxEntry& target);
  [[nodiscard]] Status checkStep(std::size_t tag, std::uint32_t page, int depth,
                                 const CdxNode& node, const CdxNode* parent, std::size_t taken);
  [[nodiscard]] Result<std::uint32_t> allocate();
  [[nodiscard]] bool overflows(const Cached& cached) const;
  [[nodiscard]] Result<std::uint32_t> split(std::uint32_t page);
  [[nodiscard]] Status splitRoot(std::uint32_t root);
  [[nodiscard]] Status unlink(std::uint32_t page);
  [[nodiscard]] Status rebalance(const std::vector<Step>& path);
  // Reads the free-list head and the counter; when they moved, drops every kept page and reads
  // the tags' roots again.
  [[nodiscard]] Status checkHeader();
  [[nodiscard]] Status readTagRoots();
  [[nodiscard]] Error damaged(const std::string& why) const;

  File file_;
  std::vector<CdxTag> tags_;
  std::vector<char> pads_;
  LockPolicy locks_;
  std::optional<HeldLock> held_;
  std::map<std::uint32_t, Cached> pages_;
  std::map<std::size_t, int> leafDepths_;  // per tag, the depth its leaves were found at
  std::vector<std::uint32_t> freedNow_;
  // The file header's free-list head and counter as this writer last saw or wrote them.
  std::uint32_t freeHead_ = 0;
  std::uint32_t counter_ = 0;
  std::uint32_t stagedHead_ = 0;  // the free-list head the staged writes leave
  bool known_ = false;
  CdxHeaderState found_;
  std::uint64_t size_ = 0;
};

}  // namespace qivo::dbf
