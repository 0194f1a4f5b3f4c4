/*
 * Builds a small brotli-compressed asset table in memory and feeds request strings through
 * asset_response and page bodies through prepare_html_page. A request goes in as raw text, is
 * looked up in the table that fixture() shares between tests, and comes back as status, body and
 * headers. The parameterized cases pin down which paths find a file, which fall back to the page
 * shell and which are refused. The remaining tests follow the content security policy: where
 * hashes and nonces are inserted, and that a script response carries none.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/asset_server.h"
#include "config/csp.h"

namespace velto::config {
namespace {

// A small table laid out like the generated one.
class FixtureTable {
 public:
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
    for (const auto& [path, body] : files_) {
      std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
      // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
      // the resize below cuts the buffer to.
      std::size_t size = out.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(), reinterpret_cast<const uint8_t*>(body.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      compressed_.push_back(std::move(out));
    }
    // A second loop, because the entries keep raw pointers into compressed_. While that vector
    // still grows, its strings may move, and a short string carries its bytes inside itself, so an
    // earlier pointer would dangle.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back(AssetEntry{files_[i].first, "application/octet-stream",
                                    reinterpret_cast<const uint8_t*>(compressed_[i].data()), compressed_[i].size(),
                                    files_[i].second.size()});
    }
    // The smallest power of two that is at least twice the entry count: five files need 10, so 1,
    // 2, 4, 8 and then 16. A power of two lets count - 1 serve as a mask, and the free half
    // guarantees that probing ends.
    std::size_t count = 1;
    while (count < entries_.size() * 2) count *= 2;
    slots_.assign(count, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Linear probing: a taken slot sends the entry to the next one, wrapping at the end through
      // the mask.
      std::size_t slot = asset_path_hash(entries_[i].path) & (count - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (count - 1);
      // Index plus one, since zero marks an empty slot.
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
    table_.entries = entries_;
    table_.slots = slots_;
    table_.script_hashes = hashes_;
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string> compressed_;
  std::vector<AssetEntry> entries_;
  std::vector<uint32_t> slots_;
  // Placeholders in the form of policy hash sources; the policy test expects them in this order.
  std::vector<std::string_view> hashes_ = {"'sha256-AAAA'", "'sha256-BBBB'"};
  AssetTable table_;
};

// Built on the first call and handed out by reference, so the pointers inside the table stay valid
// for every test that uses it.
const FixtureTable& fixture() {
  static const FixtureTable table({
      {"/index.html", "<!doctype html><p>shell</p>"},
      {"/assets/app-1.js", "console.log(1)"},
      {"/docs/a b/é.txt", "spaced"},
      {"/guide.html", "guide"},
      {"/book/index.html", "book"},
  });
  return table;
}

struct LookupCase {
  std::string request;
  int status;
  std::string body;  // expected body when found
};

// GoogleTest finds this through argument-dependent lookup and prints a failing parameter with it,
// instead of dumping the bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << "\"" << c.request << "\" -> " << c.status; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesOrRefuses) {
  const LookupCase& c = GetParam();
  AssetResponse response = asset_response(fixture().table(), c.request, "script-src 'self'", [] { return "n"; });
  EXPECT_EQ(response.status, c.status) << c.request;
  // The body of a refusal is not compared; the empty body in those cases is only a filler.
  if (c.status == 200) {
    EXPECT_EQ(response.body, c.body) << c.request;
  }
  // Without the flag, a response that lacks the header would pass the loop unnoticed. Refusals
  // must carry it too.
  bool has_origin = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "Access-Control-Allow-Origin") {
      has_origin = true;
      EXPECT_EQ(value, kAssetOrigin);
    }
  }
  EXPECT_TRUE(has_origin);
}

// A path without an extension tries other names before it gets the shell: "/guide" finds
// "/guide.html" and "/book/" finds "/book/index.html", while "/w/x" matches nothing and gets the
// shell. Under "/assets/" there is no such fallback. Escapes are decoded first, so "%61" is "a";
// overlong UTF-8 (%C0%AF), a surrogate (%ED%A0%80), non-hex digits and a cut-off escape all end in
// 404.
INSTANTIATE_TEST_SUITE_P(Paths, AssetLookup,
                         ::testing::Values(LookupCase{"/", 200, "<!doctype html><p>shell</p>"},
                                           LookupCase{"", 200, "<!doctype html><p>shell</p>"},
                                           LookupCase{"/w/x", 200, "<!doctype html><p>shell</p>"},
                                           LookupCase{"/w/x/?tab=1#top", 200, "<!doctype html><p>shell</p>"},
                                           LookupCase{"/assets/app-1.js", 200, "console.log(1)"},
                                           LookupCase{"/assets/app-1.js?v=2", 200, "console.log(1)"},
                                           LookupCase{"/%61ssets/app-1.js", 200, "console.log(1)"},
                                           LookupCase{"/docs/a%20b/%C3%A9.txt", 200, "spaced"},
                                           LookupCase{"/guide", 200, "guide"}, LookupCase{"/book/", 200, "book"},
                                           // A missing file never turns into the page shell.
                                           LookupCase{"/assets/x.js", 404, ""}, LookupCase{"/assets/worker", 404, ""},
                                           LookupCase{"/missing.png", 404, ""},
                                           // Nothing outside the table can be named.
                                           LookupCase{"/../index.html", 404, ""},
                                           LookupCase{"/assets/../../etc/passwd", 404, ""},
                                           LookupCase{"/a%00b", 404, ""}, LookupCase{"/%ff", 404, ""},
                                           LookupCase{"/%C0%AF", 404, ""}, LookupCase{"/%ED%A0%80", 404, ""},
                                           LookupCase{"/%zz", 404, ""}, LookupCase{"/%4", 404, ""}));

TEST(AssetResponse, PolicyOnlyOnHtmlWithHashesAppendedInOrder) {
  AssetResponse page = asset_response(fixture().table(), "/",
                                      "default-src 'self'; script-src 'self'; object-src 'none'", [] { return "n"; });
  AssetResponse script = asset_response(fixture().table(), "/assets/app-1.js", "script-src 'self'", [] { return "n"; });
  // Stays empty if the page has no policy header, which the comparison below then reports.
  std::string policy;
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") policy = value;
  }
  // The hashes belong at the end of script-src, in the middle of the policy, not at the end of the
  // whole text.
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; object-src 'none'");
  for (const auto& [name, value] : script.headers) EXPECT_NE(name, "Content-Security-Policy");
}

TEST(PreparedPage, NoncesReplaceEachPlaceholderAndFollowHashes) {
  // Captured by reference, so the numbering runs on from call to call and shows which placeholder
  // received which nonce.
  int counter = 0;
  std::vector<std::string_view> hashes = {"'sha256-H'"};
  std::string_view page_scripts[] = {"'sha256-I'"};
  std::string_view page_styles[] = {"'sha256-S'"};
  PageHashes page{"/index.html", page_scripts, page_styles};
  std::string body = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                     "\"></script><script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                     "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
  PreparedPage prepared = prepare_html_page(body, "script-src 'self'; style-src 'self'; img-src 'self'", hashes, &page,
                                            [&counter] { return "r" + std::to_string(++counter); });
  EXPECT_EQ(prepared.body, "<script nonce=\"r1\"></script><script nonce=\"r2\"></script><style nonce=\"r3\"></style>");
  // Within a directive the nonces come first, then the table's hashes, then those of the page.
  // Styles get only the page's own hash, and img-src passes through unchanged.
  EXPECT_EQ(prepared.policy,
            "script-src 'self' 'nonce-r1' 'nonce-r2' 'sha256-H' 'sha256-I'; style-src 'self' 'nonce-r3' 'sha256-S'; "
            "img-src 'self'");
}

}  // namespace
}  // namespace velto::config
