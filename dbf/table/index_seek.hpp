#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {

// A record standing for every record a search looks for. Each pinned field (given by its offset
// in the record) holds what every one of those records holds there, byte for byte as the key
// expressions read it; the other fields hold anything. `notDeleted` says that the records looked
// for are all without the deletion mark (SET DELETED ON), which the probe's first byte then
// shows too.
struct IndexProbe {
  std::vector<std::uint8_t> record;
  std::vector<std::uint32_t> pinned;
  bool notDeleted = false;
};

// The records of `cdx` that may be the ones looked for, in record order, through the tag whose
// key is decided by the pinned fields alone: every record looked for then has the probe's key,
// and a tag that holds every record (no UNIQUE, a FOR that the probe passes and that reads only
// what is pinned) finds them all. Among such tags the one reading the most fields is used.
// Nothing when no tag qualifies: the caller reads the whole table. `keys` holds, per tag of
// `cdx` in order, its compiled key, if this code computes it.
struct SeekChoice {
  const TagKey* key = nullptr;  // the tag sought through, one of `keys`
  std::string sought;           // the key every record looked for has in it
};
// The tag SeekCandidates seeks through and the key it seeks; nothing when no tag qualifies.
std::optional<SeekChoice> ChooseSeekTag(const std::vector<std::optional<TagKey>>& keys,
                                        const IndexProbe& probe);

Result<std::optional<std::vector<std::uint32_t>>> SeekCandidates(
    const CdxFile& cdx, const std::vector<std::optional<TagKey>>& keys, const IndexProbe& probe);

}  // namespace qivo::dbf
