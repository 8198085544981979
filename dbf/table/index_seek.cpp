#include "dbf/table/index_seek.hpp"

#include <algorithm>

namespace qivo::dbf {
namespace {

bool pinned(const IndexProbe& probe, std::uint32_t offset) {
  return std::find(probe.pinned.begin(), probe.pinned.end(), offset) != probe.pinned.end();
}

// How many pinned fields the tag's key reads, or nothing when it cannot find every record the
// probe stands for.
std::optional<std::size_t> coverage(const TagKey& key, const IndexProbe& probe) {
  const CdxTag& tag = key.tag();
  // A unique tag holds one record per key; a descending one is not sought here.
  if ((tag.options & kTagUnique) != 0 || tag.descending || !tag.collation.empty()) {
    return std::nullopt;
  }
  if (key.usesDeleted() && !probe.notDeleted) return std::nullopt;
  const auto offsets = key.FieldOffsets();
  for (const std::uint32_t offset : offsets) {
    if (!pinned(probe, offset)) return std::nullopt;
  }
  return offsets.size();
}

}  // namespace

std::optional<SeekChoice> ChooseSeekTag(const std::vector<std::optional<TagKey>>& keys,
                                        const IndexProbe& probe) {
  const TagKey* best = nullptr;
  std::string bestKey;
  std::size_t bestCoverage = 0;
  for (const auto& key : keys) {
    if (!key) continue;
    const auto covered = coverage(*key, probe);
    if (!covered || *covered == 0 || *covered <= bestCoverage) continue;
    // A key this code cannot compute for the probe, or a FOR that leaves the probe out (the
    // records looked for are then all missing from the tag), rules the tag out.
    auto computed = key->KeyOf(probe.record.data());
    if (!computed || !*computed) continue;
    best = &*key;
    bestKey = std::move(**computed);
    bestCoverage = *covered;
  }
  if (best == nullptr) return std::nullopt;
  return SeekChoice{best, std::move(bestKey)};
}

Result<std::optional<std::vector<std::uint32_t>>> SeekCandidates(
    const CdxFile& cdx, const std::vector<std::optional<TagKey>>& keys, const IndexProbe& probe) {
  const auto choice = ChooseSeekTag(keys, probe);
  if (!choice) return std::optional<std::vector<std::uint32_t>>{};
  auto found = cdx.Seek(choice->key->tag(), choice->sought, choice->key->pad());
  if (!found) return found.error();
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
  return std::optional<std::vector<std::uint32_t>>(std::move(*found));
}

}  // namespace qivo::dbf
