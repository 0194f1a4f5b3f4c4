// The front end compiled into the executable: one read-only table of
// Brotli-compressed files keyed by their absolute page path, plus the SHA-256
// hashes of the script files for the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velto::config {

struct AssetEntry {
  std::string_view path;          // "/index.html", "/assets/index-<hash>.js"
  std::string_view content_type;  // chosen at build time from extension and bytes
  const std::uint8_t* compressed;
  std::size_t compressed_size;
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> script_hashes;  // inline <script> blocks
  std::span<const std::string_view> style_hashes;   // inline <style> blocks
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // Open-addressed index over `entries`: slot -> entry index + 1, 0 = empty.
  // Its size is a power of two; probing is linear from asset_path_hash(path).
  std::span<const std::uint32_t> slots;
  // "'sha256-<base64>'" of every .js and .mjs file, in table order.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;

  // Exact, case-sensitive lookup; nullptr when missing.
  const AssetEntry* find(std::string_view path) const;
  const PageHashes* page_hashes(std::string_view path) const;
};

// FNV-1a over the path bytes; shared by the build-time generator and lookup.
constexpr std::uint64_t asset_path_hash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The table built from the front end's output (generated at build time).
const AssetTable& embedded_assets();

}  // namespace velto::config
