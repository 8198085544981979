#pragma once

// The crash harness of the file layer: a writer killed at its k-th write (every write, sync,
// creation and removal from then on fails, as nothing more happens in a dead process), and the
// states a power cut can leave behind a writer that ran to its end. A write reaches the disk for
// certain only once its file was synced after it, a creation or removal once its folder was;
// until then each may or may not be there. Writes longer than a sector may also be torn at any
// sector boundary.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/table/file_observer.hpp"
#include "support/temp_folder.hpp"

namespace qivo::dbf::testing {

// The files of one folder by name; a name missing is a file that does not exist.
using FileSet = std::map<std::string, std::string>;

inline FileSet ReadFolder(const std::filesystem::path& folder) {
  FileSet files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = qivo::testing::ReadFile(entry.path());
  }
  return files;
}

inline void WriteFolder(const std::filesystem::path& folder, const FileSet& files) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : files) qivo::testing::WriteFile(folder / name, bytes);
}

// Installs a file observer for as long as it lives.
class ObservedFiles {
 public:
  explicit ObservedFiles(FileObserver observer) { SetFileObserver(std::move(observer)); }
  ~ObservedFiles() { SetFileObserver(nullptr); }
  ObservedFiles(const ObservedFiles&) = delete;
  ObservedFiles& operator=(const ObservedFiles&) = delete;
};

// Fails the k-th write (from 1) and everything after it.
class KillAtWrite {
 public:
  explicit KillAtWrite(int k) : k_(k) {}
  Status operator()(const FileEvent& event) {
    if (event.kind == FileEvent::Kind::kWrite && ++writes_ == k_) dead_ = true;
    if (dead_) return Error(ErrorKind::kIo, "killed at write " + std::to_string(k_));
    return {};
  }
  bool killed() const { return dead_; }

 private:
  int k_;
  int writes_ = 0;
  bool dead_ = false;
};

class PowerCut {
 public:
  static constexpr std::size_t kSector = 512;

  explicit PowerCut(FileSet before) : before_(std::move(before)) {}

  // The observer that records what the writer does (and lets it happen).
  FileObserver Recorder() {
    return [this](const FileEvent& event) -> Status {
      ops_.push_back(
          {event.kind, event.path.filename().string(), event.offset, std::string(event.data)});
      return {};
    };
  }

  std::size_t writes() const {
    std::size_t n = 0;
    for (const auto& op : ops_) n += op.kind == FileEvent::Kind::kWrite;
    return n;
  }

  // Every distinct state a power cut may leave: at each sync (just before it) and at the end,
  // the certain operations and any subset of the uncertain ones (all of them while there are at
  // most `enumerated`, else every prefix, every one left out alone and `sampled` random ones).
  std::vector<FileSet> States(std::size_t enumerated = 10, std::size_t sampled = 400) const {
    std::vector<FileSet> states;
    std::set<std::size_t> seen;
    std::mt19937_64 random(26);
    const auto keep = [&](FileSet state) {
      std::string flat;
      for (const auto& [name, bytes] : state)
        flat += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
      if (seen.insert(std::hash<std::string>{}(flat)).second) states.push_back(std::move(state));
    };
    for (std::size_t cut = 0; cut <= ops_.size(); ++cut) {
      const bool syncPoint = cut == ops_.size() || ops_[cut].kind == FileEvent::Kind::kSync ||
                             ops_[cut].kind == FileEvent::Kind::kSyncFolder;
      if (!syncPoint) continue;
      std::vector<Piece> pending;
      for (std::size_t i = 0; i < cut; ++i) {
        if (certain(i, cut)) continue;
        const Op& op = ops_[i];
        if (op.kind == FileEvent::Kind::kWrite && op.data.size() > kSector) {
          for (std::size_t at = 0; at < op.data.size(); at += kSector) pending.push_back({i, at});
        } else if (op.kind != FileEvent::Kind::kSync && op.kind != FileEvent::Kind::kSyncFolder) {
          pending.push_back({i, 0});
        }
      }
      const std::size_t m = pending.size();
      const auto apply = [&](const std::vector<bool>& chosen) {
        keep(stateAt(cut, pending, chosen));
      };
      if (m <= enumerated) {
        for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << m); ++mask) {
          std::vector<bool> chosen(m);
          for (std::size_t b = 0; b < m; ++b) chosen[b] = (mask >> b & 1) != 0;
          apply(chosen);
        }
        continue;
      }
      for (std::size_t j = 0; j <= m; ++j) {
        std::vector<bool> prefix(m, false);
        std::fill_n(prefix.begin(), j, true);
        apply(prefix);
        if (j < m) {
          std::vector<bool> allButOne(m, true);
          allButOne[j] = false;
          apply(allButOne);
        }
      }
      for (std::size_t s = 0; s < sampled; ++s) {
        std::vector<bool> chosen(m);
        for (std::size_t b = 0; b < m; ++b) chosen[b] = (random() & 1) != 0;
        apply(chosen);
      }
    }
    return states;
  }

 private:
  struct Op {
    FileEvent::Kind kind;
    std::string name;
    std::uint64_t offset;
    std::string data;
  };
  struct Piece {
    std::size_t op;
    std::size_t at;  // sector of a long write
  };

  // Whether operation `i` is on disk for certain when the power goes at `cut`.
  bool certain(std::size_t i, std::size_t cut) const {
    const Op& op = ops_[i];
    for (std::size_t j = i + 1; j < cut; ++j) {
      const Op& later = ops_[j];
      if (op.kind == FileEvent::Kind::kWrite && later.kind == FileEvent::Kind::kSync &&
          later.name == op.name) {
        return true;
      }
      if ((op.kind == FileEvent::Kind::kCreate || op.kind == FileEvent::Kind::kRemove) &&
          later.kind == FileEvent::Kind::kSyncFolder) {
        return true;
      }
    }
    return op.kind == FileEvent::Kind::kSync || op.kind == FileEvent::Kind::kSyncFolder;
  }

  FileSet stateAt(std::size_t cut, const std::vector<Piece>& pending,
                  const std::vector<bool>& chosen) const {
    FileSet files = before_;
    for (std::size_t i = 0; i < cut; ++i) {
      const Op& op = ops_[i];
      const bool sure = certain(i, cut);
      const auto happens = [&](std::size_t at) {
        if (sure) return true;
        for (std::size_t p = 0; p < pending.size(); ++p) {
          if (pending[p].op == i && pending[p].at == at) return static_cast<bool>(chosen[p]);
        }
        return false;
      };
      switch (op.kind) {
        case FileEvent::Kind::kCreate:
          if (happens(0)) files[op.name];
          break;
        case FileEvent::Kind::kRemove:
          if (happens(0)) files.erase(op.name);
          break;
        case FileEvent::Kind::kWrite: {
          auto it = files.find(op.name);
          if (it == files.end()) break;  // written to a file whose name never reached the disk
          const std::size_t step = op.data.size() > kSector ? kSector : op.data.size();
          for (std::size_t at = 0; at < op.data.size(); at += step) {
            if (!happens(at)) continue;
            const std::size_t n = std::min(step, op.data.size() - at);
            std::string& bytes = it->second;
            if (bytes.size() < op.offset + at + n) bytes.resize(op.offset + at + n, '\0');
            bytes.replace(op.offset + at, n, op.data, at, n);
          }
          break;
        }
        default:
          break;
      }
    }
    return files;
  }

  FileSet before_;
  std::vector<Op> ops_;
};

}  // namespace qivo::dbf::testing
