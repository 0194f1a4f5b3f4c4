/*
 * Tests the updater from its pure rules up to whole installations run against the test binary
 * itself. Tables, some shared through testdata, pin the exact JSON and messages of the
 * configuration, endpoint, version, manifest and progress functions. Signature checks are compared
 * with the verdicts of the real minisign tool. The later fixtures serve manifests and installers
 * from a local release source: a test sets its routes, runs a check or an installation, then reads
 * the reply, the progress events and the log of requested paths. That log and the window's event
 * list grow across cases, so loops have to clear the one and skip what they have seen of the
 * other.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/host_modules.h"
#include "support/fake_desktop.h"
#include "support/process.h"
#include "support/release_source.h"
#include "updater/minisign.h"
#include "updater/release_manifest.h"
#include "updater/release_version.h"
#include "updater/update_check.h"
#include "updater/update_install.h"
#include "updater/update_rules.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using test::tool;
using updater::official_sources;

// Parsing throws when the file is missing or malformed, so a lost table fails the test instead of
// yielding no cases.
nlohmann::json read_table(const char* name) {
  std::ifstream in(test::source_root() / "testdata" / name);
  return nlohmann::json::parse(in);
}

TEST(UpdaterConfig, KeyAndEndpointsDecideConfigured) {
  struct Case {
    nlohmann::json updater;
    std::string expected;
  };
  // configured needs both a key and at least one endpoint, while hasPubkey reports the key alone.
  // One reserved text counts as no key, also with white space around it. Endpoints are trimmed,
  // and blank or non-string entries are dropped without an error: of the five in the "  key  "
  // case two remain. A key that is not a string is treated as absent.
  const Case cases[] = {
      {{{"pubkey", "UPDATER_PUBKEY_PLACEHOLDER_NOT_SET_00"}, {"endpoints", {"https://r.example/latest.json"}}},
       R"({"configured":false,"hasPubkey":false,"endpoints":["https://r.example/latest.json"],"currentVersion":"0.8.3"})"},
      // Unicode white space counts, the ideographic space among it.
      {{{"pubkey", "\u3000 UPDATER_PUBKEY_PLACEHOLDER_NOT_SET_00 \u3000"}, {"endpoints", {"https://r.example/a"}}},
       R"({"configured":false,"hasPubkey":false,"endpoints":["https://r.example/a"],"currentVersion":"0.8.3"})"},
      {{{"pubkey", " \u2003 "}}, R"({"configured":false,"hasPubkey":false,"endpoints":[],"currentVersion":"0.8.3"})"},
      {{{"pubkey", "  key  "}, {"endpoints", {" https://a.example/x\u3000", "  ", 7, "", "https://b.example/y"}}},
       R"({"configured":true,"hasPubkey":true,"endpoints":["https://a.example/x","https://b.example/y"],"currentVersion":"0.8.3"})"},
      {{{"pubkey", "key"}, {"endpoints", nlohmann::json::array()}},
       R"({"configured":false,"hasPubkey":true,"endpoints":[],"currentVersion":"0.8.3"})"},
      {{{"pubkey", 12}}, R"({"configured":false,"hasPubkey":false,"endpoints":[],"currentVersion":"0.8.3"})"},
  };
  for (const Case& c : cases) {
    // Comparing the dumped text pins the order of the keys as well as their values; the order is
    // not alphabetical, so to_json has to keep the order of insertion.
    EXPECT_EQ(updater::read_updater_config({{"updater", c.updater}}).to_json().dump(), c.expected) << c.updater;
  }
  // A configuration with no updater section at all reads like one with an unset key, not as an
  // error.
  EXPECT_EQ(updater::read_updater_config(nlohmann::json::object()).to_json().dump(),
            R"({"configured":false,"hasPubkey":false,"endpoints":[],"currentVersion":"0.8.3"})");
}

// The same table the page's check reads; the hrefs are Node's URL's.
TEST(UpdateEndpoints, TheSharedTableIsJudgedAsWritten) {
  for (const nlohmann::json& c : read_table("update-endpoints.json")["cases"]) {
    const std::string input = c["input"];
    const std::string expect = c["expect"];
    // The permitted sources are an argument, which lets the fixtures further down run the same
    // code against a local server.
    auto url = updater::check_update_endpoint(input, official_sources());
    if (expect == "ok") {
      ASSERT_TRUE(url.ok()) << input << ": " << url.error();
      EXPECT_EQ(url->href(), c["href"].get<std::string>()) << input;
    } else {
      ASSERT_FALSE(url.ok()) << input;
      // The two refusals stay apart: one for text that is not an acceptable https address, the
      // other for a sound address outside the official sources.
      EXPECT_EQ(url.error(), expect == "invalid" ? updater::kInvalidUrlMessage : updater::kNotOfficialMessage) << input;
    }
  }
}

TEST(UpdateEndpoints, ACustomEndpointReplacesTheBuiltInOnesAndOneBadBuiltInFailsAll) {
  updater::UpdaterConfig config;
  config.endpoints = {"https://releases.velto.org/releases/latest.json", "https://api.velto.org/releases/latest.json"};
  auto both = updater::resolve_update_endpoints(config, std::nullopt, official_sources());
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->size(), 2u);
  // A custom endpoint of nothing but white space, the ideographic space included, counts as not
  // given, so the two configured ones are used.
  auto blank = updater::resolve_update_endpoints(config, std::string(" \u3000 "), official_sources());
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->size(), 2u);
  auto custom = updater::resolve_update_endpoints(
      config, std::string("https://github.com/veltoapp/velto/mirror/latest.json"), official_sources());
  ASSERT_TRUE(custom.ok());
  // The custom address takes the place of the configured list and is not added to it: one entry,
  // not three.
  ASSERT_EQ(custom->size(), 1u);
  EXPECT_EQ((*custom)[0].href(), "https://github.com/veltoapp/velto/mirror/latest.json");
  // A refused custom address is an error; there is no quiet return to the configured endpoints.
  EXPECT_EQ(updater::resolve_update_endpoints(config, std::string("https://evil.test/latest.json"), official_sources())
                .error(),
            updater::kNotOfficialMessage);
  // The two sound entries before it do not help: the http address makes the whole resolution fail,
  // so a configuration mistake shows instead of being skipped.
  config.endpoints.push_back("http://releases.velto.org/latest.json");
  EXPECT_EQ(updater::resolve_update_endpoints(config, std::nullopt, official_sources()).error(),
            updater::kInvalidUrlMessage);
  config.endpoints.clear();
  // Having no endpoints is a success with an empty list at this level. check_for_update is what
  // turns it into the "unconfigured" status.
  EXPECT_TRUE(updater::resolve_update_endpoints(config, std::nullopt, official_sources())->empty());
}

// The table the page and npm's semver read too.
TEST(ReleaseVersions, TheSharedTableOrdersAndRefusesAsWritten) {
  nlohmann::json table = read_table("semver-cases.json");
  for (const nlohmann::json& c : table["valid"]) {
    const std::string a = c["a"], b = c["b"];
    auto order = updater::compare_release_versions(a, b);
    ASSERT_TRUE(order.ok()) << a << " " << b << ": " << order.error();
    // Semantic versioning gives build metadata no rank, so these pairs are not held to an order
    // from the table. What is required is that the two differ and that swapping them negates the
    // result.
    if (c.value("buildOnly", false)) {
      // The host orders build metadata: an empty one first, then by identifiers.
      EXPECT_NE(order.value(), 0) << a << " " << b;
      EXPECT_EQ(updater::compare_release_versions(b, a).value(), -order.value());
    } else {
      EXPECT_EQ(order.value(), c["order"].get<int>()) << a << " " << b;
      // Swapping the arguments has to negate the order, or sorting and downgrade checks would
      // depend on which version is passed first.
      EXPECT_EQ(updater::compare_release_versions(b, a).value(), -c["order"].get<int>()) << b << " " << a;
    }
  }
  for (const nlohmann::json& text : table["invalid"]) {
    auto parsed = updater::parse_release_version(text.get<std::string>());
    ASSERT_FALSE(parsed.ok()) << text;
    // Only the beginning is compared, because the rest quotes the refused text and gives the
    // reason.
    EXPECT_TRUE(parsed.error().starts_with("版本号无效（")) << parsed.error();
  }
  // The canonical form loses the outer spaces and the leading v but keeps the pre-release and
  // build parts.
  EXPECT_EQ(updater::canonical_version(updater::parse_release_version(" v1.2.3-rc.1+b ").value()), "1.2.3-rc.1+b");
  // The message quotes the text after trimming but with its v: " v1.2 " is reported as v1.2.
  EXPECT_TRUE(updater::parse_release_version(" v1.2 ").error().starts_with("版本号无效（v1.2）："));
}

TEST(ReleaseManifest, EntriesAreChosenAndCheckedAsTheTableSays) {
  const nlohmann::json sig = "c2ln";
  const std::string url = "https://releases.velto.org/velto-0.9.0";
  struct Case {
    const char* what;
    nlohmann::json manifest;
    std::string outcome;  // the UpdateInfo's JSON, or the message
  };
  // A platform entry is used when its url is not blank; otherwise the url and the signature both
  // come from the top level, so a signature is not paired with the other place's file. A missing
  // sha256 may still be taken from the top level. A signature's content is not judged here, so
  // even "" passes, but a release with neither signature nor sha256 is refused. A pub_date that is
  // a number becomes null, while a version of the wrong type counts as missing.
  const Case cases[] = {
      {"the platform entry",
       {{"version", " v0.9.0 "},
        {"notes", "n"},
        {"pub_date", 3},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}},
       R"({"version":"0.9.0","notes":"n","pubDate":null,"url":"https://releases.velto.org/velto-0.9.0","signature":"c2ln","sha256":null})"},
      {"the top level when the platform entry has a blank url",
       {{"version", "0.9.0"},
        {"url", url + "-top"},
        {"signature", "top"},
        {"platforms", {{"linux-x86_64", {{"url", "  "}, {"signature", sig}}}}}},
       R"({"version":"0.9.0","notes":null,"pubDate":null,"url":"https://releases.velto.org/velto-0.9.0-top","signature":"top","sha256":null})"},
      {"a platform entry without signature takes the top level's sha256",
       {{"version", "0.9.0"}, {"sha256", "ab"}, {"platforms", {{"linux-x86_64", {{"url", url}}}}}},
       R"({"version":"0.9.0","notes":null,"pubDate":null,"url":"https://releases.velto.org/velto-0.9.0","signature":null,"sha256":"ab"})"},
      {"an empty signature is accepted here",
       {{"version", "0.9.0"}, {"url", url}, {"signature", ""}},
       R"({"version":"0.9.0","notes":null,"pubDate":null,"url":"https://releases.velto.org/velto-0.9.0","signature":"","sha256":null})"},
      {"only Windows entries",
       {{"version", "0.9.0"},
        {"platforms",
         {{"windows-x86_64-nsis", {{"url", url}, {"signature", sig}}}, {"windows-x86_64", {{"url", url}}}}}},
       "更新信息缺少安装包地址。"},
      {"no version", {{"url", url}, {"signature", sig}}, "更新信息缺少版本号。"},
      {"a version of another type", {{"version", 9}, {"url", url}, {"signature", sig}}, "更新信息缺少版本号。"},
      {"a bad version",
       {{"version", "v9"}, {"url", url}, {"signature", sig}},
       "版本号无效（v9）：version must have three numbers"},
      {"an http installer",
       {{"version", "0.9.0"}, {"url", "http://releases.velto.org/x"}, {"signature", sig}},
       updater::kInvalidUrlMessage},
      {"an installer elsewhere",
       {{"version", "0.9.0"}, {"url", "https://evil.test/x"}, {"signature", sig}},
       updater::kNotOfficialMessage},
      {"neither signature nor sha256", {{"version", "0.9.0"}, {"url", url}}, "更新清单必须包含签名或 SHA-256 校验值"},
  };
  for (const Case& c : cases) {
    auto info = updater::parse_release_manifest(c.manifest, official_sources());
    // Success and failure are reduced to one string, so an unexpected error shows its message in
    // the test output.
    EXPECT_EQ(info ? info->to_json().dump() : info.error(), c.outcome) << c.what;
  }
}

TEST(UpdateProgress, PercentIsTheFlooredShareCappedAt100) {
  using updater::Phase;
  struct Case {
    Phase phase;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    std::string payload;
  };
  // Multiplying this count by 100 would overflow 64 bits, so the case built on it fails if the
  // percentage is computed naively.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The share is rounded down, so 3999 of 4000, which is 99.975 percent, shows 99, and 100 waits
  // for the full size. An unknown or zero total gives 0 instead of a division by zero. The
  // installing and restarting phases report 100 whatever the byte counts say, as 0 of 10 does.
  const Case cases[] = {
      {Phase::Downloading, 1000, 4000, R"({"phase":"downloading","downloaded":1000,"total":4000,"percent":25})"},
      {Phase::Downloading, 3999, 4000, R"({"phase":"downloading","downloaded":3999,"total":4000,"percent":99})"},
      {Phase::Downloading, 5000, 4000, R"({"phase":"downloading","downloaded":5000,"total":4000,"percent":100})"},
      {Phase::Downloading, 7, std::nullopt, R"({"phase":"downloading","downloaded":7,"total":null,"percent":0})"},
      {Phase::Downloading, 7, 0, R"({"phase":"downloading","downloaded":7,"total":0,"percent":0})"},
      {Phase::Downloading, huge - 1, huge,
       R"({"phase":"downloading","downloaded":18446744073709551614,"total":18446744073709551615,"percent":99})"},
      {Phase::Installing, 7, std::nullopt, R"({"phase":"installing","downloaded":7,"total":null,"percent":100})"},
      {Phase::Restarting, 0, 10, R"({"phase":"restarting","downloaded":0,"total":10,"percent":100})"},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::progress_payload(c.phase, c.downloaded, c.total).dump(), c.payload);
}

// A download of 4,000 bytes in chunks of 7 sends 101 events, not 572; one
// of unknown size one a MiB.
TEST(UpdateProgress, DownloadEventsGoOutOnceAPercentOrAMib) {
  struct Case {
    std::optional<std::uint64_t> last_sent;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    bool due;
  };
  const std::uint64_t mib = 1024 * 1024;
  // The first event is due at once. With a known total the next is due when the floored percentage
  // changes: 7 and 14 of 4000 are both 0, while 40 is 1. Beyond the total the percentage stays
  // capped, so 4200 adds nothing to 4000. A total that is unknown or 0 falls back to distance:
  // from 5, the count 1 MiB + 4 is one byte short and 1 MiB + 5 is due.
  const Case cases[] = {
      {std::nullopt, 7, 4000, true}, {std::nullopt, 7, std::nullopt, true},
      {7, 14, 4000, false},          {14, 40, 4000, true},
      {3960, 3999, 4000, false},     {3999, 4000, 4000, true},
      {4000, 4200, 4000, false},     {0, mib - 1, std::nullopt, false},
      {0, mib, std::nullopt, true},  {5, mib + 4, 0, false},
      {5, mib + 5, 0, true},
  };
  for (const Case& c : cases) {
    // An absent value prints as 18446744073709551615, because -1 is converted to the unsigned
    // type.
    EXPECT_EQ(updater::download_progress_due(c.last_sent, c.downloaded, c.total), c.due)
        << c.last_sent.value_or(-1) << " → " << c.downloaded << " of " << c.total.value_or(-1);
  }
  std::optional<std::uint64_t> sent;
  int events = 0;
  // The bound lets the last, partial chunk through: chunk 572 brings the count to 4004, which is
  // clamped to 4000 below.
  for (std::uint64_t got = 7; got < 4000 + 7; got += 7) {
    if (updater::download_progress_due(sent, std::min<std::uint64_t>(got, 4000), 4000)) {
      // The mark moves only when an event goes out. Moved on every chunk, it would keep a download
      // of unknown size from ever covering a MiB between two marks.
      sent = std::min<std::uint64_t>(got, 4000);
      ++events;
    }
  }
  // One event at 0 percent and one for each percent from 1 to 100. A percent is 40 bytes, more
  // than a chunk of 7, so no step is jumped over.
  EXPECT_EQ(events, 101);
}

// minisign itself is the oracle: every case is judged by `minisign -V` and by us.
class MinisignAgreement : public ::testing::Test {
 protected:
  // Makes two independent key pairs, a for signing and b as the wrong key, and a file of 300,005
  // bytes to sign.
  void SetUp() override {
    dir_ = test::make_temp_dir("velto-minisign");
    for (const char* name : {"a", "b"}) {
      // With -W the secret keys have no password, so neither this call nor the later signing stops
      // at a prompt.
      test::capture({tool("minisign"), "-G", "-W", "-f", "-p", (dir_ / (std::string(name) + ".pub")).string(), "-s",
                     (dir_ / (std::string(name) + ".key")).string()});
    }
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // any tool reads them.
    std::ofstream(dir_ / "file", std::ios::binary) << std::string(300000, 'v') << "velto";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Signs a file in dir_ and returns the path of the signature. The trusted comment is fixed with
  // -t because a later case searches for that exact text and edits it. Legacy signatures get a
  // name of their own, so both kinds can exist for one file.
  fs::path sign(const std::string& file, bool legacy, const char* key = "a") {
    fs::path sig = dir_ / (file + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv = {tool("minisign"),
                                     "-S",
                                     "-s",
                                     (dir_ / (std::string(key) + ".key")).string(),
                                     "-m",
                                     (dir_ / file).string(),
                                     "-x",
                                     sig.string(),
                                     "-t",
                                     "velto 0.8.4"};
    // The legacy form signs the file's content itself; the default form signs a BLAKE2b hash of
    // it.
    if (legacy) argv.push_back("-l");
    test::capture(argv);
    return sig;
  }

  // A refusal is an ordinary outcome here, so the tool's exit status is the verdict: 0 accepts,
  // anything else refuses.
  bool minisign_accepts(const fs::path& file, const fs::path& sig, const char* key = "a") {
    test::Child child = test::spawn({tool("minisign"), "-V", "-q", "-p", (dir_ / (std::string(key) + ".pub")).string(),
                                     "-m", file.string(), "-x", sig.string()},
                                    {}, dir_);
    return test::wait_for(child, std::chrono::seconds(20)) == 0;
  }

  // A failure to parse the key, to parse the signature or to verify counts alike as a refusal,
  // just as minisign's exit status does not tell them apart. A refusal therefore does not show
  // which step gave it.
  bool we_accept(const fs::path& file, const fs::path& sig, const char* key = "a") {
    auto parsed_key = updater::parse_minisign_key(test::read_text(dir_ / (std::string(key) + ".pub")));
    if (!parsed_key) return false;
    auto parsed = updater::parse_minisign_signature(test::read_text(sig));
    if (!parsed) return false;
    return updater::verify_minisign_file(parsed_key.value(), parsed.value(), file.string()).ok();
  }

  // Changes one bit in place and leaves the length alone, since the stream is opened without
  // truncation. The offset has to lie inside the file: past its end the read fails, and the failed
  // stream then writes nothing.
  static void flip_byte(const fs::path& path, std::size_t at) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.get(c);
    // Reading moved the shared file position on by one, and a file stream needs a seek between a
    // read and a write.
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x01));
  }

  // A new folder for each test, holding the key pairs, the file and its signatures.
  fs::path dir_;
};

TEST_F(MinisignAgreement, BothJudgeEveryCaseAlike) {
  struct Case {
    const char* what;
    bool legacy;
    // The arguments are references, so a case can damage the file or the signature, or swap the
    // key, and both judges then see the same change.
    std::function<void(fs::path& file, fs::path& sig, const char*& key)> change;
    bool valid;
  };
  const Case cases[] = {
      {"prehashed", false, [](fs::path&, fs::path&, const char*&) {}, true},
      {"legacy", true, [](fs::path&, fs::path&, const char*&) {}, true},
      {"a flipped file byte", false, [](fs::path& file, fs::path&, const char*&) { flip_byte(file, 1234); }, false},
      {"a flipped file byte, legacy", true, [](fs::path& file, fs::path&, const char*&) { flip_byte(file, 10); },
       false},
      {"a flipped signature byte", false,
       [](fs::path&, fs::path& sig, const char*&) {
         std::string text = test::read_text(sig);
         // Step 20 from the line break is character 19, counted from 0, of the signature line. At
         // 6 bits a character that falls in byte 14, past the 2 bytes of algorithm and 8 of key
         // id, so the signature proper is damaged.
         std::size_t line = text.find('\n') + 20;
         // Switching between A and B is sure to change the character and keeps the line valid
         // Base64, so the refusal has to come from verification and not from decoding.
         text[line] = text[line] == 'A' ? 'B' : 'A';
         std::ofstream(sig, std::ios::binary | std::ios::trunc) << text;
       },
       false},
      {"an edited trusted comment", false,
       [](fs::path&, fs::path& sig, const char*&) {
         std::string text = test::read_text(sig);
         // The trusted comment is covered by a second signature, so this edit has to be refused
         // although the file still matches the first one. The replacement has the same 11
         // characters. If the text were missing, replace would throw instead of leaving the case
         // unchanged.
         std::size_t at = text.find("velto 0.8.4");
         text.replace(at, 11, "velto 9.9.9");
         std::ofstream(sig, std::ios::binary | std::ios::trunc) << text;
       },
       false},
      {"another key", false, [](fs::path&, fs::path&, const char*& key) { key = "b"; }, false},
      {"a cut signature file", false,
       [](fs::path&, fs::path& sig, const char*&) {
         std::string text = test::read_text(sig);
         // The text is read in full before this stream empties the file; only the first half goes
         // back.
         std::ofstream(sig, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
       },
       false},
  };
  for (const Case& c : cases) {
    // Cases damage their copy in place, so each round starts from the intact original.
    fs::copy_file(dir_ / "file", dir_ / "case", fs::copy_options::overwrite_existing);
    fs::path file = dir_ / "case";
    // Signing comes before the change, so the signature belongs to the undamaged bytes.
    fs::path sig = sign("case", c.legacy);
    // Reset every round; otherwise the case that picks b would leave it in place for the next one.
    const char* key = "a";
    c.change(file, sig, key);
    // When this line fails, the table's expectation is wrong; when only the next one does, our
    // verifier departs from minisign.
    EXPECT_EQ(minisign_accepts(file, sig, key), c.valid) << c.what;
    EXPECT_EQ(we_accept(file, sig, key), c.valid) << c.what;
  }
}

TEST_F(MinisignAgreement, KeysAndSignaturesAlsoComeAsBase64OfTheirFiles) {
  fs::path sig = sign("file", false);
  // With -w0 the text is one unbroken line.
  const std::string pub = test::capture({tool("base64"), "-w0", (dir_ / "a.pub").string()});
  const std::string signature = test::capture({tool("base64"), "-w0", sig.string()});
  // 152 Base64 characters carry 112 to 114 bytes, which is the whole .pub file with its comment
  // line. The 42 bytes of the key alone would take 56.
  EXPECT_EQ(pub.size(), 152u);
  auto key = updater::parse_minisign_key(pub);
  auto parsed = updater::parse_minisign_signature(signature);
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The signature was made without -l, and the parsed form has to record that, because the two
  // kinds are verified over different input.
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_TRUE(updater::verify_minisign_file(key.value(), parsed.value(), (dir_ / "file").string()).ok());
  EXPECT_FALSE(updater::parse_minisign_key("not a key").ok());
  // AAAA is valid Base64 but decodes to only three bytes, and the trusted comment and its
  // signature are absent, so decodable text alone is not enough.
  EXPECT_FALSE(updater::parse_minisign_signature("untrusted comment: x\nAAAA\n").ok());
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Used both as a route and to build the endpoint's address, so the two cannot drift apart.
constexpr const char* kManifest = "/releases/latest.json";

// Builds a manifest with a single Linux entry. An absent signature or sha256 leaves its key out
// altogether; it is not written as null.
nlohmann::json manifest_for(const std::string& version, const std::string& url, std::optional<std::string> signature,
                            std::optional<std::string> sha256 = std::nullopt) {
  nlohmann::json entry = {{"url", url}};
  if (signature) entry["signature"] = *signature;
  if (sha256) entry["sha256"] = *sha256;
  // The JSON library turns a brace list of pairs that start with a string into an object, so this
  // is a version beside platforms holding the one entry.
  return {{"version", version}, {"platforms", {{"linux-x86_64", entry}}}};
}

class UpdateStandIn : public ::testing::Test {
 protected:
  // The reply is the result's JSON or the error message. The current version is fixed at 0.8.3,
  // which makes 0.8.4 an update and 0.8.2 a downgrade throughout these tests. The release source
  // supplies the permitted sources, since the official ones would refuse its addresses.
  std::string check(const std::vector<std::string>& endpoints, std::optional<std::string> custom = std::nullopt) {
    updater::UpdaterConfig config;
    config.current_version = "0.8.3";
    config.endpoints = endpoints;
    auto result = updater::check_for_update(config, custom, source_.sources());
    return result ? result->dump() : result.error();
  }
  // Belongs to the fixture object, so each test works with its own instance.
  test::ReleaseSource source_;
};

TEST_F(UpdateStandIn, EndpointsAreAskedInOrderUntilOneAnswers) {
  const std::string file = (test::build_dir() / "velto").string();
  const std::string available =
      R"({"status":"available","currentVersion":"0.8.3","update":{"version":"0.8.4","notes":null,"pubDate":null,"url":")" +
      source_.url("/velto") + R"(","signature":"s","sha256":null},"message":null})";
  const std::string up_to_date = R"({"status":"up-to-date","currentVersion":"0.8.3","update":null,"message":null})";
  struct Case {
    const char* what;
    nlohmann::json first;  // the first endpoint's route (null: a port nobody listens on)
    std::string outcome;
    std::vector<std::string> requested;
  };
  const nlohmann::json good = {{"json", manifest_for("0.8.4", source_.url("/velto"), "s")}};
  // The table separates failures from answers. A refused connection, a 500, bad JSON, a stall or a
  // refused redirect passes the question on to the second endpoint. A 404, a 204 or a sound
  // manifest with an older version is an answer: the check ends as up to date, and /second.json is
  // not asked even though it offers 0.8.4.
  const Case cases[] = {
      {"a refused connection", nullptr, available, {"/second.json"}},
      {"a 500", {{"status", 500}}, available, {"/first.json", "/second.json"}},
      {"bad JSON", {{"text", "{not json"}}, available, {"/first.json", "/second.json"}},
      {"a stall past the deadline", {{"stall", true}}, available, {"/first.json", "/second.json"}},
      {"a 404 means no release there", {{"status", 404}}, up_to_date, {"/first.json"}},
      {"as does a 204", {{"status", 204}}, up_to_date, {"/first.json"}},
      {"a downgrade is not offered",
       {{"json", manifest_for("0.8.2", source_.url("/velto"), "s")}},
       up_to_date,
       {"/first.json"}},
      {"an http redirect is refused",
       {{"redirect", "http://localhost/first.json"}},
       available,
       {"/first.json", "/second.json"}},
  };
  for (const Case& c : cases) {
    // Clears the log, so the paths compared below come from this case alone.
    fs::remove(source_.dir() / "requests.log");
    nlohmann::json routes = {{"/second.json", good}};
    if (!c.first.is_null()) routes["/first.json"] = c.first;
    source_.routes(routes);
    // The unreachable address keeps https and localhost, because it still has to pass the address
    // check; a refusal there would fail the whole list before anything is asked.
    std::string first = c.first.is_null() ? "https://localhost:1/first.json" : source_.url("/first.json");
    EXPECT_EQ(check({first, source_.url("/second.json")}), c.outcome) << c.what;
    EXPECT_EQ(source_.requested(), c.requested) << c.what;
  }
  (void)file;
}

TEST_F(UpdateStandIn, EveryEndpointFailingGivesTheLatestMessage) {
  // Three different failures: a server error, an installer on a foreign host and an installer
  // offered over http. The last two come from manifests that are otherwise well formed.
  source_.routes({{"/a.json", {{"status", 500}}},
                  {"/b.json", {{"json", manifest_for("0.8.4", "https://evil.test/velto", "s")}}},
                  {"/c.json", {{"json", manifest_for("0.8.4", "http://localhost/velto", "s")}}}});
  EXPECT_EQ(check({source_.url("/a.json")}), "更新源请求失败：HTTP 500");
  // With two failing endpoints the message is that of the last one asked, not the HTTP 500 of the
  // first.
  EXPECT_EQ(check({source_.url("/a.json"), source_.url("/b.json")}), updater::kNotOfficialMessage);
  EXPECT_EQ(check({source_.url("/c.json")}), updater::kInvalidUrlMessage);
  // With nothing to ask, the check still succeeds and explains itself in the message field.
  EXPECT_EQ(check({}), R"({"status":"unconfigured","currentVersion":"0.8.3","update":null,"message":")" +
                           std::string(updater::kNoEndpointMessage) + R"("})");
  // The custom endpoint is enough by itself, even when the configuration lists none.
  EXPECT_EQ(check({}, source_.url("/a.json")), "更新源请求失败：HTTP 500");
}

// Installing into the test binary itself: every fault must fail before the
// swap and leave the program and its folder as they were.
class UpdateInstallFaults : public UpdateStandIn {
 protected:
  // Starts a fake app from the program's own assembly and, apart from it, an updater state bound
  // to the release source. Tests that pass state_ to install_update reach the local server;
  // commands invoked through the app do not use this state.
  void SetUp() override {
    data_dir_ = test::make_temp_dir("velto-update-install");
    desktop::AppBuilder builder;
    ASSERT_TRUE(lib::assemble_builder(builder, {"velto"}).ok());
    app_ = std::make_unique<test::FakeApp>(std::move(builder).take_parts(), test::fake_context(), data_dir_.string());
    ASSERT_TRUE(app_->start().ok());
    state_ = std::make_unique<updater::UpdaterState>(source_.sources());
  }
  // The app goes first, because it was given this folder as its data directory.
  void TearDown() override {
    app_.reset();
    fs::remove_all(data_dir_);
  }

  // The reply, and the phases of the events the window saw.
  std::pair<std::string, std::vector<std::string>> install(const std::string& endpoint) {
    std::string reply;
    // The callback writes to a local of this function, so the installation has to be answered
    // before the function returns.
    auto responder =
        std::make_shared<desktop::Responder>("install_update", [&reply](desktop::Reply r) { reply = r.body; });
    updater::install_update(*app_, *state_, endpoint, responder);
    // Gives up this function's share of the responder and then runs the tasks queued for the main
    // thread; the reply and the events are read only after both.
    responder.reset();
    app_->run_main_tasks();
    std::vector<std::string> phases;
    const auto& events = app_->fake_window("main")->events();
    // The window keeps the events of earlier installations, so reading starts where the last call
    // stopped.
    for (std::size_t i = seen_; i < events.size(); ++i) {
      if (events[i].event != updater::kProgressEvent) continue;
      // Runs of one phase count once: downloads report every chunk.
      std::string phase = events[i].payload["phase"];
      // Comparing with the last entry alone folds neighbours only: downloading, downloading,
      // installing becomes downloading, installing, and a phase that came back later would show
      // again.
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    seen_ = events.size();
    return {reply, phases};
  }

  // What lies beside the program, but for another run's staging folders (a
  // second copy of this binary may be installing into itself at the same time).
  static std::vector<std::string> folder_of_self() {
    const fs::path self(sys_self());
    const std::string staging = "." + self.filename().string() + ".update-";
    // Staging folders of this process stay in the list, so one left behind by a failed
    // installation is noticed. The closing dash keeps process 12 from matching the folders of
    // process 123.
    const std::string ours = staging + std::to_string(::getpid()) + "-";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(self.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(staging) && !name.starts_with(ours)) continue;
      names.push_back(name);
    }
    // Directory iteration has no defined order, and the lists are compared element by element.
    std::sort(names.begin(), names.end());
    return names;
  }
  // On Linux this link names the running executable, which is the program an installation would
  // replace.
  static std::string sys_self() { return fs::read_symlink("/proc/self/exe").string(); }

  fs::path data_dir_;
  std::unique_ptr<test::FakeApp> app_;
  std::unique_ptr<updater::UpdaterState> state_;
  // How many of the window's events earlier calls to install have already looked at.
  std::size_t seen_ = 0;
};

// Each case spoils one thing about an otherwise usable release, and the reply, the phases and the
// request log together show how far the installation came before it stopped.
TEST_F(UpdateInstallFaults, EachFaultFailsBeforeTheProgramIsTouched) {
  const fs::path a = test::build_dir() / "velto";  // answers --version with 0.8.3
  // Its signature is genuine and made with the same key, but for other bytes, so the mismatch lies
  // in the content and not in the key.
  const fs::path other = source_.dir() / "other";
  std::ofstream(other) << "another file";
  const std::string signature_of_a = source_.sign(a);
  const std::string size_of_a = std::to_string(fs::file_size(a));
  struct Case {
    const char* what;
    nlohmann::json manifest;
    nlohmann::json installer;  // the route of /velto
    // Only the beginning is pinned. Cases that give the general prefix alone leave the reason
    // open.
    std::string reply_prefix;
    // Empty when the installation ends before the first progress event. Downloading alone means
    // the transfer broke off, and installing means that the whole file arrived and a later check
    // refused it.
    std::vector<std::string> phases;
    // Tells a refusal made from the manifest alone from one made after the installer's address was
    // contacted.
    bool installer_requested;
  };
  const std::string url = source_.url("/velto");
  const std::string failed = "无法安装签名更新：";
  // A good signature is not enough: the signed 0.8.3 program offered as 0.8.4 is refused by the
  // version it reports itself. A sha256 without a signature is refused before any download,
  // although the manifest parser accepts it. The oversized case announces 314,572,800 bytes
  // against a limit of 268,435,456 and is stopped before a progress event. A downgrade is no
  // failure: it replies "up-to-date" and does not fetch the installer.
  const Case cases[] = {
      {"a signature of another file",
       manifest_for("0.8.4", url, source_.sign(other)),
       {{"file", a.string()}},
       failed + "the installer's signature does not match",
       {"downloading", "installing"},
       true},
      {"old A offered as 0.8.4",
       manifest_for("0.8.4", url, signature_of_a),
       {{"file", a.string()}},
       failed + "the new program is version 0.8.3, not 0.8.4",
       {"downloading", "installing"},
       true},
      {"a wrong sha256 beside a good signature",
       manifest_for("0.8.4", url, signature_of_a, std::string(64, 'a')),
       {{"file", a.string()}},
       failed + "the download's SHA-256 does not match the release",
       {"downloading", "installing"},
       true},
      {"a sha256 alone is never installed",
       manifest_for("0.8.4", url, std::nullopt, std::string(64, 'a')),
       {{"file", a.string()}},
       failed + "the release carries no signature",
       {},
       false},
      {"a truncated download",
       manifest_for("0.8.4", url, signature_of_a),
       {{"file", a.string()}, {"truncateAt", 4096}},
       failed,
       {"downloading"},
       true},
      {"an installer redirected to http",
       manifest_for("0.8.4", url, signature_of_a),
       {{"redirect", "http://localhost/velto"}},
       failed + "refused redirect",
       {},
       true},
      {"an installer past 256 MiB",
       manifest_for("0.8.4", url, signature_of_a),
       {{"announce", 300 * 1024 * 1024}},
       failed + "the response is larger than",
       {},
       true},
      {"a missing installer",
       manifest_for("0.8.4", url, signature_of_a),
       {{"status", 404}},
       failed + "the download failed with HTTP 404",
       {},
       true},
      {"an installer off the allowlist",
       manifest_for("0.8.4", "https://evil.test/velto", signature_of_a),
       {{"file", a.string()}},
       std::string("无法检查签名更新：") + updater::kNotOfficialMessage,
       {},
       false},
      {"a downgrade", manifest_for("0.8.2", url, signature_of_a), {{"file", a.string()}}, "\"up-to-date\"", {}, false},
      {"a stall past 10 s",
       manifest_for("0.8.4", url, signature_of_a),
       {{"file", a.string()}, {"stallAfter", 1000}},
       failed,
       {"downloading"},
       true},
  };
  // The hash and the folder listing are taken before the first case, as the state that every fault
  // has to leave unchanged.
  const std::string before = test::capture({tool("sha256sum"), sys_self()});
  const std::vector<std::string> folder = folder_of_self();
  for (const Case& c : cases) {
    fs::remove(source_.dir() / "requests.log");
    // Both routes are set anew, so neither a manifest nor an installer carries over from the case
    // before.
    source_.routes({{kManifest, {{"json", c.manifest}}}, {"/velto", c.installer}});
    auto [reply, phases] = install(source_.url(kManifest));
    EXPECT_TRUE(reply.starts_with(c.reply_prefix)) << c.what << ": " << reply;
    EXPECT_EQ(phases, c.phases) << c.what;
    auto paths = source_.requested();
    // Only the installer's path is looked for, since the manifest is requested as well.
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/velto") != paths.end(), c.installer_requested) << c.what;
    // Compared after every case, so a leftover file is reported under the case that made it.
    EXPECT_EQ(folder_of_self(), folder) << c.what;
  }
  // Hashed once after all cases: a difference proves that the program was altered but not by which
  // case.
  EXPECT_EQ(test::capture({tool("sha256sum"), sys_self()}), before);
}

TEST_F(UpdateInstallFaults, ASecondInstallationDuringOneFailsAtOnce) {
  // A stalled manifest keeps the first installation inside its request, which leaves time for the
  // second call.
  source_.routes({{kManifest, {{"stall", true}}}});
  std::thread first([&] { install(source_.url(kManifest)); });
  // The first one holds the guard while its request hangs.
  for (int i = 0; i < 100 && source_.requested().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above lasts at most 100 times 50 ms, about five seconds, and ends early once the
  // first request is logged.
  std::string reply;
  auto responder =
      std::make_shared<desktop::Responder>("install_update", [&reply](desktop::Reply r) { reply = r.body; });
  updater::install_update(*app_, *state_, source_.url(kManifest), responder);
  // The reply is already there when install_update returns, with no main-thread task run in
  // between: the second call is refused on the spot and not queued behind the first.
  EXPECT_EQ(reply, "已有更新正在安装");
  // The thread uses the fixture's app and state, so it has to finish before TearDown; destroying a
  // thread that was not joined would also end the process.
  first.join();
}

// The shipped assembly (what `velto` runs) knows no test source: the
// stand-in, though it offers a release, is never asked.
TEST_F(UpdateInstallFaults, TheShippedAssemblyRefusesTheStandIn) {
  const fs::path a = test::build_dir() / "velto";
  // The release is newer and properly signed, so the only ground left for refusing it is where it
  // comes from.
  source_.routes({{kManifest, {{"json", manifest_for("0.8.4", source_.url("/velto"), source_.sign(a))}}},
                  {"/velto", {{"file", a.string()}}}});
  for (const char* command : {"check_for_update", "install_update"}) {
    // Goes through the app's own command handling and so meets the sources of the real assembly
    // instead of state_.
    desktop::IpcResponse response = app_->invoke("main", command, {{"endpoint", source_.url(kManifest)}});
    EXPECT_GE(response.status, 400) << command;
    EXPECT_EQ(response.body, updater::kNotOfficialMessage) << command;
  }
  // An empty log shows that the address was refused before any connection, for the check as well
  // as for the installation.
  EXPECT_EQ(source_.requested(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velto
