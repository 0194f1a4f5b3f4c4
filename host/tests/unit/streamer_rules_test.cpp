// The streamer's pure rules: what a registration must pass (the address
// cases come from the table shared with Node's URL oracle), which addresses
// a connection may reach, the media type an answer carries, and the loopback
// server's reading of request heads and ranges and the layout of its heads.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_streamer/http_wire.h"
#include "local_streamer/upstream_checks.h"

namespace velto::local_streamer {
namespace {

// Folds both outcomes into one string, so a table needs a single expected column: success reads
// "ok" and a failure reads as its exact message.
std::string verdict(const Result<void>& result) { return result ? "ok" : result.error(); }

TEST(StreamerRules, UpstreamAddressesFollowTheSharedTable) {
  // The path is built from a macro naming the source root, so the test does not depend on the
  // working directory.
  std::ifstream in(std::string(VELTO_TEST_SOURCE_ROOT) + "/testdata/url-cases.json");
  const nlohmann::json table = nlohmann::json::parse(in);
  // An empty list would let the loop below pass without testing anything, so the size is asserted
  // first.
  ASSERT_GE(table["upstreamUrl"].size(), 20u);
  for (const nlohmann::json& c : table["upstreamUrl"]) {
    // A null error in the table means the address is accepted; otherwise the text has to match the
    // checker's message exactly.
    const std::string expected = c["error"].is_null() ? "ok" : c["error"].get<std::string>();
    EXPECT_EQ(verdict(check_upstream_url(c["input"].get<std::string>())), expected) << c["input"];
  }
}

TEST(StreamerRules, OnlyAllowedLoopbackPortsPassAndNeverTheStreamersOwn) {
  // The first allowance lists a foreign port. The second lists the streamer's own port 6000, to
  // show that the refusal of own_port wins over the list.
  LoopbackAllowance allowance{.ports = {5000}, .own_port = 6000};
  LoopbackAllowance own{.ports = {6000}, .own_port = 6000};
  struct Case {
    const char* url;
    const LoopbackAllowance* allowance;
    const char* expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000/v", &allowance, "ok"},
      {"http://127.0.0.1:5001/v", &allowance, "loopback upstream is not allowed"},
      {"http://127.0.0.2:5000/v", &allowance, "loopback upstream is not allowed"},
      {"http://127.0.0.1/v", &allowance, "loopback upstream is not allowed"},
      {"http://localhost:5000/v", &allowance, "loopback upstream is not allowed"},
      {"http://127.0.0.1:6000/v", &own, "loopback upstream is not allowed"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(check_upstream_url(c.url, *c.allowance)), c.expected) << c.url;
}

TEST(StreamerRules, ConnectionsReachNoLoopbackUnspecifiedLinkLocalOrMappedAddress) {
  const LoopbackAllowance allowance{.ports = {5000}, .own_port = 6000};
  struct Case {
    const char* address;
    std::uint16_t port;
    bool allowed;
  };
  const Case cases[] = {
      {"93.184.216.34", 443, true},
      {"10.0.0.5", 80, true},
      {"192.168.1.20", 8080, true},
      {"2001:db8::1", 443, true},
      {"fd12::5", 443, true},
      {"127.0.0.1", 443, false},
      {"127.0.0.1", 5000, true},
      {"127.0.0.1", 6000, false},
      {"127.9.9.9", 5000, false},
      {"0.0.0.0", 80, false},
      {"0.1.2.3", 80, false},
      {"169.254.169.254", 80, false},
      {"169.254.1.1", 80, false},
      {"::1", 5000, false},
      {"::", 80, false},
      {"fe80::1", 80, false},
      {"fd00:ec2::254", 80, false},
      {"::ffff:127.0.0.1", 5000, false},
      {"::ffff:93.184.216.34", 443, false},
  };
  for (const Case& c : cases) {
    // make_address throws on malformed text, so a typo in the table fails the test instead of
    // counting as a refusal.
    EXPECT_EQ(connect_allowed(asio::ip::make_address(c.address), c.port, allowance), c.allowed)
        << c.address << " port " << c.port;
  }
}

TEST(StreamerRules, HeadersAndDeclaredTypesAreChecked) {
  struct Case {
    std::map<std::string, std::string> headers;
    const char* expected;
  };
  // Names match without regard to case and must be on the accepted list, which leaves Range out.
  // Values may hold UTF-8 beyond ASCII but no control characters: a CR LF inside a value would
  // begin a new header line in the request.
  const Case cases[] = {
      {{}, "ok"},
      {{{"AUTHORIZATION", "Bearer a"}, {"Cookie", "s=1"}, {"Referer", "https://a/"}, {"accept", "*/*"}}, "ok"},
      {{{"User-Agent", "Velto \xe5\xb7\xa5\xe4\xbd\x9c"}}, "ok"},
      {{{"Range", "bytes=0-"}}, "unsupported upstream header"},
      {{{"X-Token", "a"}}, "unsupported upstream header"},
      {{{"User-Agent", "a\tb"}}, "invalid upstream header value"},
      {{{"Cookie", "a\r\nHost: evil"}}, "invalid upstream header value"},
      {{{"Accept", "a\x7f"}}, "invalid upstream header value"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(check_upstream_headers(c.headers)), c.expected);

  EXPECT_EQ(verdict(check_content_type("")), "ok");
  // A tab is accepted here although a header value may not contain one. The refused cases below
  // hold a line feed and an invisible U+200B.
  EXPECT_EQ(verdict(check_content_type("video/mp4; codecs=\"avc1\"\t")), "ok");
  EXPECT_EQ(verdict(check_content_type("video/mp4\n")), "invalid content type");
  EXPECT_EQ(verdict(check_content_type("video/\xe2\x80\x8bmp4")), "invalid content type");
}

TEST(StreamerRules, AnAnswersMediaTypeComesFromUpstreamThenRegistrationThenFileName) {
  struct Case {
    const char* filename;
    std::optional<std::string> registered;
    std::optional<std::string> upstream;
    const char* expected;
  };
  // An upstream type that is present shuts out the registered one even when it is blank: " "
  // beside "video/webm" falls through to the file name and gives Matroska. The generic
  // octet-stream type, trimmed and compared without case, counts as no answer. A name without a
  // dot, such as "mp4", has no extension to go by.
  const Case cases[] = {
      {"Film.MKV", std::nullopt, std::nullopt, "video/x-matroska"},
      {"Film.MKV", "  Application/Octet-Stream  ", std::nullopt, "video/x-matroska"},
      {"film.mkv", "video/webm", std::nullopt, "video/webm"},
      {"film.mkv", "video/webm", "video/mp4", "video/mp4"},
      {"film.mkv", "video/webm", " ", "video/x-matroska"},
      {"film.mkv", "", std::nullopt, "video/x-matroska"},
      {"clip.m4v", std::nullopt, "application/octet-stream", "video/mp4"},
      {"a.ts", std::nullopt, std::nullopt, "video/mp2t"},
      {"a.m2ts", std::nullopt, std::nullopt, "video/mp2t"},
      {"a.OGV", std::nullopt, std::nullopt, "video/ogg"},
      {"notes.txt", std::nullopt, std::nullopt, "application/octet-stream"},
      {"mp4", std::nullopt, std::nullopt, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_content_type(c.filename, c.registered, c.upstream), c.expected) << c.filename;
  }
}

TEST(StreamerRules, RequestHeadsRangesAndOrigins) {
  // Names are stored in lower case and values trimmed; of two Range lines the later one wins.
  // Repeated spaces in the request line are skipped, and bytes after the blank line are ignored.
  std::optional<RequestHead> head =
      parse_request_head("GET  /s/k/i?x HTTP/1.1\r\nRange:  bytes=0-  \r\nrange: bytes=5-\r\nORIGIN: null\r\n\r\nbody");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/s/k/i?x");
  EXPECT_EQ(head->headers.at("range"), "bytes=5-");
  EXPECT_EQ(head->headers.at("origin"), "null");
  // NUL is valid UTF-8: such a head is answered (with a 404), not dropped.
  std::optional<RequestHead> nul = parse_request_head(std::string_view("GET /s/\0k/i HTTP/1.1\r\n\r\n", 25));
  ASSERT_TRUE(nul);
  // The length 7 covers three bytes, the NUL and three more; without it the expected string would
  // end at "/s/".
  EXPECT_EQ(nul->target, std::string("/s/\0k/i", 7));
  for (const char* bad : {"GET\r\n\r\n", "GET /x\r\nNoColon\r\n\r\n", "GET /\xff HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  }
  // The result is the offset just past the blank line: 16 bytes of request line, 6 of header and 2
  // of blank line make 24.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nA: b\r\n\r\nrest"), 24u);
  EXPECT_FALSE(find_head_end("GET / HTTP/1.1\r\nA: b\r\n"));

  struct RangeCase {
    const char* value;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
  };
  // Parsing does not order the bounds: "200-100" comes back as it stands, so a caller cannot
  // assume start <= end. A start of 2^64 - 1 still fits, and one more gives no range instead of
  // wrapping to 0. Suffix ranges and lists are not understood either.
  const RangeCase ranges[] = {
      {"bytes=0-", 0, std::nullopt},
      {"bytes=100-199", 100, 199},
      {"bytes=+7-+9", 7, 9},
      {"bytes=200-100", 200, 100},
      {"bytes=18446744073709551615-", 18446744073709551615ull, std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt, std::nullopt},
      {"bytes=123456789012345678901234567890-", std::nullopt, std::nullopt},
      {"bytes=-500", std::nullopt, std::nullopt},
      {"bytes=0-1,5-6", std::nullopt, std::nullopt},
      {"Bytes=0-", std::nullopt, std::nullopt},
      {"bytes=0-x", std::nullopt, std::nullopt},
      {"bytes=5", std::nullopt, std::nullopt},
  };
  for (const RangeCase& c : ranges) {
    std::optional<ByteRange> range = parse_byte_range(c.value);
    // An absent start in the table means that nothing is parsed; an absent end alone means an open
    // range.
    EXPECT_EQ(range.has_value(), c.start.has_value()) << c.value;
    if (range && c.start) {
      EXPECT_EQ(range->start, *c.start) << c.value;
      EXPECT_EQ(range->end, c.end) << c.value;
    }
  }

  for (const char* allowed : {"http://localhost:1420", "http://127.0.0.1:5000", "http://[::1]:3000",
                              "https://localhost", "velto-app://localhost"}) {
    EXPECT_TRUE(is_allowed_origin(allowed)) << allowed;
  }
  // An origin is scheme, host and optional port, so even a lone trailing slash is refused.
  for (const char* refused :
       {"null", "http://example.com", "http://localhost/x", "http://localhost:1420/?q", "velto-app://localhost/",
        "velto-app://evil", "file://", "http://localhost.evil.com", "http://[::2]:3000", "ftp://localhost"}) {
    EXPECT_FALSE(is_allowed_origin(refused)) << refused;
  }

  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  // A matching prefix is not enough; the lengths have to agree too.
  EXPECT_FALSE(keys_equal("abc", "abcd"));
  EXPECT_FALSE(keys_equal("", "a"));
}

TEST(StreamerRules, ResponseHeadsKeepTheirLayoutLineByLine) {
  // This block stands in every head tested here, after the origin lines and before the caller's
  // own headers.
  const std::string fixed =
      "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Range\r\n"
      "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges, Content-Type\r\n";
  EXPECT_EQ(render_head(Status::NoContent, {}, std::nullopt),
            "HTTP/1.1 204 No Content\r\nConnection: close\r\n" + fixed + "\r\n");
  // An accepted origin is echoed, and Vary: Origin tells caches that the answer depends on it.
  EXPECT_EQ(
      render_head(Status::PartialContent, {{"Content-Length", "5"}, {"Content-Range", "bytes 0-4/9"}},
                  std::string("velto-app://localhost")),
      "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nAccess-Control-Allow-Origin: velto-app://localhost\r\n"
      "Vary: Origin\r\n" +
          fixed + "Content-Length: 5\r\nContent-Range: bytes 0-4/9\r\n\r\n");
  // A refused origin gets the same head as no origin at all, and the status is unaffected.
  EXPECT_EQ(render_head(Status::RangeNotSatisfiable, {}, std::string("http://evil.example")),
            "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\n" + fixed + "\r\n");
}

}  // namespace
}  // namespace velto::local_streamer
