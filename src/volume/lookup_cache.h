// The listings a run keeps for path lookups.  A path component is first
// tried by its exact name, which costs no listing; one that must be found
// by folding or by its short name is looked for in its directory's
// listing, which is read once per run and kept here, together with the
// answers already given, so that many arguments below one large directory
// cost one read of it.  The directory test and the walk share one.
// Bounded in bytes and in directories (the oldest go first); safe on any
// thread.  Host-free.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "volume/volume.h"

class lookup_cache {
 public:
  static constexpr std::size_t default_bytes = std::size_t(32) << 20;
  static constexpr std::size_t default_directories = 256;
  // The answers kept per directory.
  static constexpr std::size_t answers_per_directory = 1024;

  explicit lookup_cache(std::size_t max_bytes = default_bytes, std::size_t max_directories = default_directories)
      : max_bytes_(max_bytes), max_directories_(max_directories) {}
  lookup_cache(const lookup_cache&) = delete;
  lookup_cache& operator=(const lookup_cache&) = delete;

  // The listing of the directory that `owner` (a volume) knows by `key`
  // (its path as found), or null when none is kept.
  std::shared_ptr<const listing> find(const void* owner, std::string_view key) const;
  // Keeps the listing of that directory and gives it back shared; one that
  // alone passes the byte bound is given back without being kept.
  std::shared_ptr<const listing> keep(const void* owner, std::string_view key, listing names);

  // The answer given before to the lookup of `component` in that
  // directory: the name found, or "" for none; nullopt when not asked yet
  // (or forgotten).
  std::optional<std::string> answer(const void* owner, std::string_view key, std::string_view component) const;
  // Remembers an answer, while the directory's listing is kept.
  void remember(const void* owner, std::string_view key, std::string_view component, std::string_view found);

  // The directories and bytes kept (for tests).
  std::size_t directories() const;
  std::size_t bytes() const;

 private:
  struct kept {
    const void* owner;
    std::string key;
    std::shared_ptr<const listing> names;
    std::unordered_map<std::string, std::string> answers;
  };
  kept* locate(const void* owner, std::string_view key) const;

  std::size_t max_bytes_;
  std::size_t max_directories_;
  mutable std::mutex lock_;
  std::size_t bytes_ = 0;
  std::vector<std::unique_ptr<kept>> kept_;  // oldest first
};

// The DOS lookup of `component` among `names` when no entry has exactly
// that name: the first whose name folds equal, otherwise the first whose
// short name folds equal, otherwise (for a component without "?" or "*")
// the first that the FAT name rules match, so that "DIR." names DIR.
// Empty when none does.
std::string_view find_by_dos_rules(const listing& names, std::string_view component);

// The DOS lookup of `component` in the directory that `owner` knows by
// `key`, when no entry has exactly that name: an answer the run gave
// before, else by the rules over the listing it keeps, else over one that
// read_names fills (false when the directory cannot be read), which is
// then kept.  lookups may be null.  Writes the name found to *found; false
// when there is none.
bool find_in_listing(lookup_cache* lookups, const void* owner, std::string_view key, std::string_view component,
                     const std::function<bool(listing&)>& read_names, std::string* found);
