/*
 * Looks up embedded files through a hash index, and page hashes by a plain scan; both return
 * pointers into the table's own data, or nullptr.
 */
#include "config/asset_table.h"

namespace velto::config {

const AssetEntry* AssetTable::find(std::string_view path) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = static_cast<std::size_t>(asset_path_hash(path)) & mask;
  // Bounding the probes ends the search even when no slot is empty.
  for (std::size_t probes = 0; probes < slots.size(); ++probes) {
    std::uint32_t index = slots[slot];
    if (index == 0) return nullptr;
    const AssetEntry& entry = entries[index - 1];
    if (entry.path == path) return &entry;
    slot = (slot + 1) & mask;
  }
  return nullptr;
}

const PageHashes* AssetTable::page_hashes(std::string_view path) const {
  for (const PageHashes& page : pages) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

}  // namespace velto::config
