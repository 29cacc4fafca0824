// The groups of --by: which group a record belongs to, and its key.
#ifndef ZOLCORR_GROUPING_H
#define ZOLCORR_GROUPING_H

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

// The groups of --by, numbered in order of first appearance. A row's key is
// its BY cells trimmed of blanks, compared exactly as text; a cell that is
// missing (empty, or one of the missing tokens, "." and "NA" unless --na
// gives others) is the empty string, so that every spelling of a missing
// value forms one group (kMissingKey). The tool shows a group with a missing
// key after the others. Unless
// `unsorted`, a group may not come back once another has begun: that row is
// bad data. Every reader forms groups through one GroupIndex.
class GroupIndex {
 public:
  GroupIndex(std::vector<std::string> by, bool unsorted)
      : by_(std::move(by)), unsorted_(unsorted) {}
  // The group of the row at `line` of `source` whose key is `key`; it
  // becomes the current group. Throws ToolError (kExitData) for a group
  // that comes back.
  uint32_t enter(std::vector<std::string> key, int64_t line,
                 const std::string& source);
  // The BY columns as the header spells them, and each group's key.
  const std::vector<std::string>& by() const { return by_; }
  const std::vector<std::vector<std::string>>& keys() const { return keys_; }

 private:
  std::vector<std::string> by_;
  bool unsorted_;
  std::map<std::vector<std::string>, uint32_t> index_;
  std::vector<std::vector<std::string>> keys_;
  uint32_t current_ = 0;
};

// The value a missing BY cell takes in a key.
inline const std::string kMissingKey;

// The key of a record: its cells in `columns`, trimmed of blanks, a missing
// one (`missing`: the tokens besides the empty cell) as kMissingKey.
std::vector<std::string> group_key(const std::vector<std::string_view>& fields,
                                   const std::vector<std::size_t>& columns,
                                   const std::vector<std::string>& missing);
// Whether a record's key is `key`.
bool same_key(const std::vector<std::string_view>& fields,
              const std::vector<std::size_t>& columns,
              const std::vector<std::string>& key,
              const std::vector<std::string>& missing);
// Whether any value of a key is missing.
bool key_has_missing(const std::vector<std::string>& key);

}  // namespace zolcorr

#endif  // ZOLCORR_GROUPING_H
