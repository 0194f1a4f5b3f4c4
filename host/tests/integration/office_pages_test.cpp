// DOCX pages in the host's own WebKit: the python-docx fixtures converted by
// the page's DOCX module and each page measured in a shadow root with the
// page stylesheet alone, as the reader shows it. The same rules as in
// Chromium: a leading break gives an empty page 1, a long table breaks
// between rows, a cut list goes on where it stopped, a big picture is sized
// to the page, no page is taller than A4 unless one piece fills it alone,
// and the pages hold python-docx's text in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kFixtures[] = {"leading-break.docx", "table60.docx", "list.docx",
                                 "longword.docx",      "image.docx",   "mixed.docx"};

std::string without_space(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (!std::isspace(c)) out += static_cast<char>(c);
  return out;
}

TEST(HostOfficePages, PythonDocxFixturesPaginateInWebKitAsInChromium) {
  const std::string chunk = test::embedded_chunk("office-docx");
  ASSERT_FALSE(chunk.empty()) << "no office-docx chunk among the embedded files";
  test::HostHome home;
  const fs::path dir = home.root / "fixtures";
  test::capture(
      {"/usr/bin/python3", (test::source_root() / "web/office/model/testdata/make_docx.py").string(), dir.string()});
  nlohmann::json files = nlohmann::json::object();
  for (const char* name : kFixtures) files[name] = test::capture({"/usr/bin/base64", "-w0", (dir / name).string()});
  std::ifstream expected_file(dir / "expected.json");
  const nlohmann::json expected = nlohmann::json::parse(expected_file);

  const std::string script = test::app_store_prelude() + R"JS(
    const { convertDocx, DOCX_CONTENT_STYLES } = await import(")JS" +
                             chunk + R"JS(");
    const files = )JS" + files.dump() +
                             R"JS(;
    const host = document.createElement("div");
    document.body.append(host);
    const root = host.attachShadow({ mode: "open" });
    root.innerHTML = "<style>" + DOCX_CONTENT_STYLES + "</style><div class='docx-page-content'></div>";
    const box = root.lastElementChild;
    const out = {};
    for (const [name, base64] of Object.entries(files)) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const { pages } = await convertDocx(bytes);
      out[name] = pages.map((html) => {
        box.innerHTML = html;
        return {
          scrollHeight: box.scrollHeight,
          blocks: box.children.length,
          text: box.innerText,
          rows: [...box.querySelectorAll("tr")].map((r) => r.textContent),
          starts: [...box.querySelectorAll("ol")].map((o) => o.getAttribute("start")),
          items: box.querySelectorAll("li").length,
          imgs: [...box.querySelectorAll("img")].map((i) => [i.width, i.height]),
        };
      });
    }
    return out;
  )JS";
  test::PageRun run = test::run_in_page(home, script, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("probeError")) << r.dump();

  const auto& leading = r["leading-break.docx"];
  ASSERT_GE(leading.size(), 2u);
  EXPECT_EQ(without_space(leading[0]["text"]), "");
  EXPECT_EQ(without_space(leading[1]["text"]), "Afterthebreak.");

  std::vector<std::string> rows;
  for (const auto& page : r["table60.docx"])
    for (const auto& row : page["rows"]) rows.push_back(row);
  ASSERT_EQ(rows.size(), 60u) << "each row once";
  EXPECT_GE(r["table60.docx"].size(), 2u);
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i].rfind("R" + std::to_string(i + 1) + "C1", 0), 0u);

  int seen = 0, parts = 0;
  for (const auto& page : r["list.docx"]) {
    if (page["items"].get<int>() == 0) continue;
    parts++;
    const int start = page["starts"][0].is_string() ? std::stoi(page["starts"][0].get<std::string>()) : 1;
    EXPECT_EQ(start, seen + 1) << "the list goes on where it stopped";
    seen += page["items"].get<int>();
  }
  EXPECT_GE(parts, 2);
  EXPECT_EQ(seen, 80);

  nlohmann::json imgs = nlohmann::json::array();
  for (const auto& page : r["image.docx"])
    for (const auto& img : page["imgs"]) imgs.push_back(img);
  EXPECT_EQ(imgs, nlohmann::json::parse("[[644, 966]]"));

  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    std::string shown;
    for (const auto& page : r[name]) {
      const int height = page["scrollHeight"].get<int>();
      EXPECT_TRUE(height <= 1123 || page["blocks"].get<int>() == 1) << height;
      shown += page["text"].get<std::string>();
    }
    std::string want;
    for (const auto& text : expected[name]) want += text.get<std::string>();
    EXPECT_EQ(without_space(shown), without_space(want));
  }
}

}  // namespace
}  // namespace velto
