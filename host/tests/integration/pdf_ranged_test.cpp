// A large linearized PDF kept only on the sync server, opened in the real
// host under Xvfb from the library: the workspace's card and the file's row in
// the explorer are clicked by XTest, the reader reads the file by ranges and
// paints page 1 (its picture's noise on the raster) while the stand-in,
// capped at 2.5 MB/s, has served at most four 512 KiB chunks of it, every one
// asked for by a range. The file comes from our own Python writer and qpdf's
// linearization; pdfinfo counts its pages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/sync_stand_in.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "ranged-token";
constexpr const char* kName = "noise-40.pdf";
// Used only for the byte budget at the end of the test: four of these come to 2,097,152 bytes.
constexpr long kChunk = 524288;

// Runs as the tail of the page script, so server, token, control, sha256 and NAME must already be
// declared ahead of it. It writes the document record and the workspace's resource by hand, and
// only the hash in sourceSha256 links them to the blob on the server. Each mark hands a point to
// the test, and the script then waits for what the click brings about, so the names and order of
// the marks must match the test's steps. The server's log is fetched as soon as the raster exists,
// because reads made later would count against the budget.
const char* const kFlow = R"JS(
  store().setWorkspaceSettings({ serverUrl: server, authToken: token, syncEnabled: true });
  const ws = (await store().createWorkspace("范围工作区", null)).id;
  const root = store().documents.find((d) => d.id === ws);
  const now = Date.now();
  const doc = { ...root, id: "pdf-ranged", kind: "pdf", title: NAME, parentWorkspaceId: ws,
    sourceSha256: sha256, pageCount: 40, createdAt: now, updatedAt: now };
  delete doc.workspace;
  await store().writeDocumentRecord(doc);
  useVelStore.setState({ documents: [...store().documents, doc] });
  await store().updateWorkspace(ws, (c) => ({ ...c, resources: [...c.resources,
    { id: "res-ranged", kind: "pdf", label: NAME, docId: doc.id, createdAt: now }] }));
  await store().waitForWorkspaceWrites();
  store().goToLibrary();
  const card = await until(() => store().activeTabId === null && document.querySelector('[aria-label="打开 范围工作区"]'), "the card");
  await mark("card", centreOf(card));
  await until(() => store().activeTabId === ws && document.querySelector(".study-workspace"), "the workspace view");
  const shownExplorer = () => { const e = document.querySelector("#workspace-explorer"); return e && visible(e) ? e : null; };
  if (!shownExplorer()) {
    (await until(() => [...document.querySelectorAll("[aria-label]")].find((el) =>
      el.getAttribute("aria-label").startsWith("展开/收起工作区资料栏") && visible(el)), "the explorer's toggle")).click();
  }
  const explorer = await until(shownExplorer, "the explorer");
  const row = await until(() => [...explorer.querySelectorAll(".ws-explorer-open")].find((el) => el.textContent.includes("noise-40") && visible(el)), "the file's row");
  await mark("row", centreOf(row));
  const raster = await until(() => document.querySelector('.pdf-page-frame[data-page="1"] canvas.pdf-page-raster'), "page 1 painted", 2400)
    .catch((error) => {
      const pane = document.querySelector(".study-workspace");
      throw new Error(error.message + " (frames: " + document.querySelectorAll(".pdf-page-frame").length +
        ", the view says: " + (pane?.textContent ?? "").slice(0, 300) + ")");
    });
  // What the stand-in served up to now, asked of it at once.
  const log = await (await fetch(server + "/__control/log", { headers: { "X-Control-Token": control } })).json();
  const reads = log.filter((r) => r.method === "GET" && r.path.endsWith(sha256))
    .map((r) => ({ range: r.headers.range ?? null, bytes: r.bytesSent }));
  // The picture is noise: a painted page 1 has many pixels far from white.
  const copy = document.createElement("canvas");
  copy.width = raster.width;
  copy.height = raster.height;
  copy.getContext("2d").drawImage(raster, 0, 0);
  const data = copy.getContext("2d").getImageData(0, 0, copy.width, copy.height).data;
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 600) dark++;
  return { reads, dark, pixels: data.length / 4,
    count: document.querySelector(".pdf-page-count")?.textContent ?? null };
)JS";

TEST(HostPdfRanged, ALargeLinearizedFileOnTheServerPaintsPage1AfterAtMostFourChunks) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // The unlinearized file is only qpdf's input. The second one is uploaded, and the script finds
  // its row by the "noise-40" in its title.
  const fs::path plain = home.root / "plain.pdf";
  const fs::path file = home.root / kName;
  test::capture({"/usr/bin/python3", (test::source_root() / "web/pdf/testSupport/deep_page_tree_pdf.py").string(),
                 plain.string(), "40", "300"});
  test::capture({"/usr/bin/qpdf", "--linearize", plain.string(), file.string()});
  // The output of the two commands above is not looked at, so this check and the next one are what
  // stop the test when the fixture was not made as needed.
  ASSERT_NE(test::capture({"/usr/bin/qpdf", "--check", file.string()}).find("File is linearized"), std::string::npos);
  // The run of spaces is part of the match, as pdfinfo pads its labels into a column. The 40 must
  // agree with the writer's argument, the record's pageCount and the page count expected at the
  // end.
  ASSERT_NE(test::capture({"/usr/bin/pdfinfo", file.string()}).find("Pages:           40"), std::string::npos);
  // Only reported in the failure message of the byte budget.
  const auto size = static_cast<long>(fs::file_size(file));

  test::SyncStandIn server(home.logs, {"--token", kToken});
  ASSERT_TRUE(server.info.is_object()) << test::read_text(server.child.stderr_path);
  const std::string control_token = server.info["controlToken"].get<std::string>();
  // With exceptions turned off, a reply that is not JSON parses to a discarded value, which the
  // is_object check below turns into a plain test failure.
  const nlohmann::json put = nlohmann::json::parse(
      test::capture({"/usr/bin/curl", "-sS", "-X", "PUT", "-H", "X-Control-Token: " + control_token, "--data-binary",
                     "@" + file.string(), server.url() + "/__control/blobs"}),
      nullptr, false);
  ASSERT_TRUE(put.is_object() && put.contains("sha256")) << put.dump();
  // Slow enough that the whole file would take seconds.
  server.control("bandwidth", {{"bytesPerSecond", 2500000}}, home.root);

  // Each value goes in through dump(), which yields a quoted and escaped JavaScript string
  // literal. The hash is already a JSON string, so it is dumped as it stands.
  const std::string script =
      test::app_store_prelude() + test::page_input_helpers() + "const server = " + nlohmann::json(server.url()).dump() +
      ";\nconst token = " + nlohmann::json(kToken).dump() +
      ";\nconst control = " + nlohmann::json(control_token).dump() + ";\nconst sha256 = " + put["sha256"].dump() +
      ";\nconst NAME = " + nlohmann::json(kName).dump() + ";\n" + kFlow;
  test::StartedHost host = test::start_host(home, script);
  test::PageInput input(host);
  // Returns a bool because gtest's ASSERT macros need a function returning void. A step that
  // yields no point ends here before any input is sent, and a failed hover skips the click.
  const auto step = [&](const std::string& name) {
    const nlohmann::json at = test::next_step(host, name);
    if (!at.is_object()) return false;
    const auto point = test::screen_point(at);
    return static_cast<bool>(input.hover(point)) && static_cast<bool>(input.click(point));
  };
  // The card comes first: the script looks for the file's row only once this click has opened the
  // workspace.
  ASSERT_TRUE(step("card"));
  ASSERT_TRUE(step("row"));

  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump() << run.stderr_text;
  // Adds the page's whole result to every failure reported below.
  SCOPED_TRACE(result.dump());
  EXPECT_EQ(result["count"], "/ 40");
  // Without a logged read the loop would not run, and a sum of zero would pass the budget.
  ASSERT_FALSE(result["reads"].empty());
  long served = 0;
  for (const auto& read : result["reads"]) {
    // The script turns a missing range header into null, so a plain GET fails here.
    EXPECT_TRUE(read["range"].is_string()) << "a read of the whole file";
    served += read["bytes"].get<long>();
  }
  // The limit is on bytes sent, not on requests: four full chunks pass, and one byte more,
  // 2,097,153, fails.
  EXPECT_LE(served, 4 * kChunk) << served << " of " << size << " bytes before page 1";
  // A pixel counts as dark when its red, green and blue add up to less than 600; white gives 765.
  // More than a tenth must be dark, so a raster of 1,000,000 pixels needs at least 100,001.
  EXPECT_GT(result["dark"].get<long>(), result["pixels"].get<long>() / 10);
}

}  // namespace
}  // namespace velto
