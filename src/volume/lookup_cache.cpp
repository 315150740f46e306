// The run's lookup listings, and the DOS rules applied to a listing.

#include "volume/lookup_cache.h"

#include "base/dos.h"
#include "base/names.h"
#include "base/unicode.h"

// Caches directory listings per owner and key, so that a name which needs DOS matching is resolved
// without reading its directory again. A lookup goes from a remembered answer to a kept listing to
// a fresh read, and its result, even a miss, is stored for the next caller. One mutex guards the
// entries, their answers and the byte total; this search takes no lock itself, so its callers must
// hold it.
lookup_cache::kept* lookup_cache::locate(const void* owner, std::string_view key) const {
  for (const auto& k : kept_)
    if (k->owner == owner && k->key == key) return k.get();
  return nullptr;
}

std::shared_ptr<const listing> lookup_cache::find(const void* owner, std::string_view key) const {
  std::lock_guard<std::mutex> hold(lock_);
  const kept* k = locate(owner, key);
  return k ? k->names : nullptr;
}

std::shared_ptr<const listing> lookup_cache::keep(const void* owner, std::string_view key, listing names) {
  auto shared = std::make_shared<const listing>(std::move(names));
  const std::size_t size = shared->bytes() + key.size();
  // Past this test the new entry fits an empty cache, so the eviction loop below must end.
  if (size > max_bytes_ || max_directories_ == 0) return shared;
  std::lock_guard<std::mutex> hold(lock_);
  // The directory is read outside the lock, so two threads may both bring a listing; the first
  // stays, keeping its answers and the byte count right.
  if (kept* k = locate(owner, key)) return k->names;  // another thread was first
  while (!kept_.empty() && (bytes_ + size > max_bytes_ || kept_.size() >= max_directories_)) {
    // Must subtract exactly what was added on insertion: whole 65536-byte blocks plus the key
    // length. Answers are not counted.
    bytes_ -= kept_.front()->names->bytes() + kept_.front()->key.size();
    kept_.erase(kept_.begin());
  }
  kept_.push_back(std::make_unique<kept>(kept{owner, std::string(key), shared, {}}));
  bytes_ += size;
  return shared;
}

std::optional<std::string> lookup_cache::answer(const void* owner, std::string_view key,
                                                std::string_view component) const {
  std::lock_guard<std::mutex> hold(lock_);
  const kept* k = locate(owner, key);
  if (!k) return std::nullopt;
  auto it = k->answers.find(std::string(component));
  if (it == k->answers.end()) return std::nullopt;
  return it->second;
}

void lookup_cache::remember(const void* owner, std::string_view key, std::string_view component,
                            std::string_view found) {
  std::lock_guard<std::mutex> hold(lock_);
  kept* k = locate(owner, key);
  // With 1024 answers stored, further ones are dropped and the listing is scanned each time.
  if (!k || k->answers.size() >= answers_per_directory) return;
  k->answers.emplace(std::string(component), std::string(found));
}

std::size_t lookup_cache::directories() const {
  std::lock_guard<std::mutex> hold(lock_);
  return kept_.size();
}

std::size_t lookup_cache::bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

std::string_view find_by_dos_rules(const listing& names, std::string_view component) {
  const bool rules = component.find_first_of("?*") == std::string_view::npos;
  enum rank { none, by_name_rules, short_folded, folded } best = none;
  // Points into the listing's own memory, so the result must be copied before the listing goes.
  std::string_view found;
  listed_entry e;
  for (std::size_t pos = 0; best != folded && names.next(&pos, &e);) {
    const rank r = folded_equal(e.name, component)                                  ? folded
                   : best < short_folded && !e.short_name.empty() &&
                           folded_equal(e.short_name, component)                    ? short_folded
                   : best < by_name_rules && rules &&
                           (fat_name_match(e.name, component) ||
                            (!e.short_name.empty() && fat_name_match(e.short_name, component)))
                       ? by_name_rules
                       : none;
    // Strictly greater keeps the first entry of each rank: a short-name match at entry 4 replaces
    // a rule match at entry 1, but not one at entry 3.
    if (r > best) {
      best = r;
      found = e.name;
    }
  }
  return found;
}

bool find_in_listing(lookup_cache* lookups, const void* owner, std::string_view key, std::string_view component,
                     const std::function<bool(listing&)>& read_names, std::string* found) {
  if (lookups) {
    if (std::optional<std::string> known = lookups->answer(owner, key, component)) {
      *found = std::move(*known);
      return !found->empty();
    }
  }
  // Shared ownership keeps the listing alive if another thread evicts it during the scan.
  std::shared_ptr<const listing> names = lookups ? lookups->find(owner, key) : nullptr;
  if (!names) {
    listing read;
    // A failed read stores nothing, so the next lookup tries again.
    if (!read_names(read)) return false;
    names = lookups ? lookups->keep(owner, key, std::move(read)) : std::make_shared<const listing>(std::move(read));
  }
  *found = find_by_dos_rules(*names, component);
  if (lookups) lookups->remember(owner, key, component, *found);
  return !found->empty();
}
