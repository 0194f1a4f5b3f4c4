// The generated table against the files it was built from, with the script
// hashes recomputed by openssl.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/asset_server.h"
#include "config/asset_table.h"
#include "support/process.h"

namespace velto::config {
namespace {
namespace fs = std::filesystem;

// Hashes the file in two steps, the raw digest into a temporary file and then its base64 form, and
// returns it quoted as a policy source. The -A option keeps the base64 on one line.
std::string openssl_hash(const fs::path& file) {
  fs::path dir = test::make_temp_dir("velto-hash");
  fs::path digest = dir / "digest.bin";
  test::capture({"/usr/bin/openssl", "dgst", "-sha256", "-binary", "-out", digest.string(), file.string()});
  std::string base64 = test::capture({"/usr/bin/openssl", "base64", "-A", "-in", digest.string()});
  fs::remove_all(dir);
  while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
  return "'sha256-" + base64 + "'";
}

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedByteForByte) {
  const AssetTable& table = embedded_assets();
  const fs::path dist = VELTO_TEST_WEB_DIST;
  std::set<std::string> built;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    // Table paths start with a slash and use forward slashes, relative to the build folder.
    std::string path = "/" + fs::relative(item.path(), dist).generic_string();
    built.insert(path);
    const AssetEntry* entry = table.find(path);
    ASSERT_NE(entry, nullptr) << path;
    std::optional<std::string> plain = decompress_entry(*entry);
    ASSERT_TRUE(plain.has_value()) << path;
    EXPECT_EQ(*plain, test::read_text(item.path())) << path;
  }
  // The loop finds each built file in the table; equal counts then rule out an entry without a
  // file.
  EXPECT_EQ(built.size(), table.entries.size());
  EXPECT_TRUE(built.contains("/index.html"));
}

TEST(EmbeddedAssets, ScriptHashesMatchOpensslInTableOrder) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> expected;
  for (const AssetEntry& entry : table.entries) {
    if (entry.path.ends_with(".js") || entry.path.ends_with(".mjs")) {
      // The leading slash has to go: joined as it stands, the entry's path would be absolute and
      // replace the build folder.
      expected.push_back(openssl_hash(fs::path(VELTO_TEST_WEB_DIST) / std::string(entry.path.substr(1))));
    }
  }
  // An empty list would let the comparisons below pass without comparing anything.
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(table.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.script_hashes[i], expected[i]);
  // The quote and "sha256-" make 8 characters, the base64 of 32 bytes makes 44 and the closing
  // quote 1, together 53.
  for (std::string_view hash : table.script_hashes) EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbeddedAssets, ContentTypesOfTheShell) {
  const AssetTable& table = embedded_assets();
  EXPECT_EQ(table.find("/index.html")->content_type, "text/html; charset=utf-8");
  for (const AssetEntry& entry : table.entries) {
    if (entry.path.ends_with(".js")) {
      EXPECT_EQ(entry.content_type, "text/javascript; charset=utf-8");
    }
  }
  // The page must have a record of its own, but with no script hashes in it.
  const PageHashes* page = table.page_hashes("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->script_hashes.empty());
}

}  // namespace
}  // namespace velto::config
