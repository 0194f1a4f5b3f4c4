// The shared case table (testdata/url-cases.json), which Node's URL also checks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/unicode_text.h"
#include "common/url.h"
#include "lib/links.h"
#include "support/process.h"

namespace velto {
namespace {

// The table is read and parsed on the first call, and later calls return the same object. An
// unreadable file leaves the text empty, which makes the parse throw, so a test cannot pass by
// looping over no cases.
const nlohmann::json& table() {
  static const nlohmann::json cases = [] {
    std::ifstream in(test::source_root() / "testdata" / "url-cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }();
  return cases;
}

// A case with "generate" describes a long input by its prefix, its total byte count and a fill
// character. A prefix of 8 bytes with a count of 20 gets 12 fill bytes. The count must be no
// smaller than the prefix, because the unsigned subtraction would wrap.
std::string input_of(const nlohmann::json& c) {
  if (!c.contains("generate")) return c["input"];
  const auto& g = c["generate"];
  std::string text = g["prefix"];
  text.append(g["bytes"].get<std::size_t>() - text.size(), g["fill"].get<std::string>()[0]);
  return text;
}

TEST(UrlTable, ParserAgreesWithTheTable) {
  for (const auto& c : table()["url"]) {
    std::optional<Url> base;
    if (c.contains("base")) base = parse_url(c["base"].get<std::string>());
    // A base that is absent or fails to parse is passed as null, so the input is then parsed on
    // its own.
    std::optional<Url> url = parse_url(c["input"].get<std::string>(), base ? &*base : nullptr);
    // A rejected URL becomes JSON null, so one comparison covers both the expected hrefs and the
    // expected rejections.
    nlohmann::json href = url ? nlohmann::json(url->href()) : nlohmann::json(nullptr);
    EXPECT_EQ(href, c["href"]) << c["input"];
  }
}

TEST(UrlTable, OpenExternalUrlChecksInOrder) {
  for (const auto& c : table()["openExternalUrl"]) {
    std::string input = input_of(c);
    Result<std::string> checked = lib::check_external_url(input);
    if (c.contains("opens")) {
      // "generated" means that the input itself is expected back, which spares the table a copy of
      // the long text.
      std::string expected = c["opens"] == "generated" ? input : c["opens"].get<std::string>();
      ASSERT_TRUE(checked.ok()) << c["name"] << ": " << checked.error();
      EXPECT_EQ(checked.value(), expected) << c["name"];
    } else {
      ASSERT_FALSE(checked.ok()) << c["name"] << " opened " << checked.value();
      EXPECT_EQ(checked.error(), c["error"].get<std::string>()) << c["name"];
    }
  }
}

TEST(UrlTable, DeepLinks) {
  for (const auto& c : table()["deepLinks"]) {
    EXPECT_EQ(lib::parse_deep_link(c["input"].get<std::string>()), c["valid"].get<bool>()) << c["input"];
  }
}

TEST(UrlTable, DeepLinkArgumentScan) {
  for (const auto& c : table()["deepLinkArgs"]) {
    std::optional<std::string> found = lib::find_deep_link_arg(c["args"].get<std::vector<std::string>>());
    EXPECT_EQ(found ? nlohmann::json(*found) : nlohmann::json(nullptr), c["found"]) << c["args"];
  }
}

TEST(DeepLinkArgs, InvalidUtf8IsNoCandidateAndTheNextValidOneCounts) {
  // The second argument has the link prefix, but the bytes FF and FE cannot occur in UTF-8, so the
  // scan has to pass over it and go on to the third.
  EXPECT_EQ(lib::find_deep_link_arg({"velto", "velto://s/\xff\xfe", "velto://s/ok"}), "velto://s/ok");
}

TEST(DeepLinkArgs, SignInCallbacksAreCollectedTrimmed) {
  // One of the three links qualifies: the bare callback has no query and the last is a share-style
  // path, so both are left out.
  EXPECT_EQ(lib::auth_callback_args(
                {"velto", " velto://auth/callback?code=1&state=x ", "velto://auth/callback", "velto://s/abc"}),
            std::vector<std::string>{"velto://auth/callback?code=1&state=x"});
}

TEST(FormUrlencoded, PlusAndEscapesDecodeAndTheFirstPairComesFirst) {
  auto pairs = parse_form_urlencoded("a=1&url=x+y%2Fz&url=second&&flag");
  // The empty piece between the two ampersands yields no pair, which leaves a, url, url and flag.
  // A name without an equals sign gets an empty value.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"url", "x y/z"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"flag", ""}));
}

TEST(Utf8Decoding, EachMaximalInvalidSequenceIsOneReplacementAndNulStays) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The explicit length 3 keeps the NUL inside the string; a plain literal would end at it. F4 90
  // would start a code point above U+10FFFF, so each of its four bytes is replaced separately.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xBC", "\xC3\xBC"},
      {"\xFF", fffd},
      {"\xC3", fffd},
      {"\xC3x", fffd + "x"},
      {"\xE4\xBD", fffd},                    // a truncated sequence is one
      {"\xE4\xBDx\xA0", fffd + "x" + fffd},  // a lone continuation byte is one more
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate is no sequence at all
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xC0\xAF", fffd + fffd},  // an overlong form
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace velto
