/*
 * Assigns each record to a group by its BY cells and numbers groups in order of first appearance.
 * group_key builds a record's key and same_key tests one without copying. GroupIndex::enter maps a
 * key to its number and rejects a group that returns after another began, unless unsorted.
 */
#include "csv/grouping.h"

#include "common/number.h"
#include "common/text.h"
#include "csv/csv_reader.h"

namespace zolcorr {

uint32_t GroupIndex::enter(std::vector<std::string> key, int64_t line,
                          const std::string& source) {
  auto found = index_.find(key);
  if (found == index_.end()) {
    // A group takes a map node and its key: memory runs out long before
    // 2^32 groups.
    current_ = static_cast<uint32_t>(keys_.size());
    // Copied before the move so keys_[n] holds group n's key, used in the message below.
    keys_.push_back(key);
    index_.emplace(std::move(key), current_);
    return current_;
  }
  // For rows A, B, A the third row finds group 0 while current_ is 1, so it throws; repeated rows
  // of the current group pass.
  if (found->second != current_ && !unsorted_) {
    throw_bad_data(
        source, line,
        "a row of group " + group_label(by_, found->first) + " after group " +
            group_label(by_, keys_[current_]) +
            ": the rows of a group must be contiguous (sort the file by "
            "the BY variables, or give --by-unsorted)");
  }
  current_ = found->second;
  return current_;
}

namespace {

std::string_view key_cell(std::string_view cell,
                          const std::vector<std::string>& missing) {
  const std::string_view text = trim_cell(cell);
  for (const std::string& token : missing) {
    // Every missing spelling becomes one key, so they form one group.
    if (text == token) return kMissingKey;
  }
  return text;
}

}  // namespace

std::vector<std::string> group_key(const std::vector<std::string_view>& fields,
                                   const std::vector<std::size_t>& columns,
                                   const std::vector<std::string>& missing) {
  std::vector<std::string> key;
  key.reserve(columns.size());
  for (std::size_t column : columns) {
    key.emplace_back(key_cell(fields[column], missing));
  }
  return key;
}

bool same_key(const std::vector<std::string_view>& fields,
              const std::vector<std::size_t>& columns,
              const std::vector<std::string>& key,
              const std::vector<std::string>& missing) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Stops at the first differing cell; key needs columns.size() entries.
    if (key_cell(fields[columns[i]], missing) != key[i]) return false;
  }
  return true;
}

bool key_has_missing(const std::vector<std::string>& key) {
  for (const std::string& value : key) {
    if (value == kMissingKey) return true;
  }
  return false;
}

}  // namespace zolcorr
