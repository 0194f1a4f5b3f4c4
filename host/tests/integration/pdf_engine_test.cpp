// PDFs in the real host under Xvfb, all engine files served by the asset
// scheme: three generated fixtures are imported through the page's own import
// path, the page reads the stored blobs back with the engine and gets the
// text of pdftotext and rasters near pdftoppm's (a page in base fonts it does
// not embed with its lines ending where poppler's do); the 1,000-page file gets its
// thumbnail packs, which are still there after a restart. The library screen
// has no import control yet, so the script calls the module it would use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the pdfOracles script under node, found through PATH, and returns what it printed. The
// callers use two modes: "text" with a PDF and a page number gives that page's text, and "compare"
// with a raster file, a PDF and a page number gives a JSON verdict.
std::string oracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", "node",
                                   (test::source_root() / "web/tests/e2e/support/pdfOracles.mjs").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::capture(argv);
}

// The page's shared helpers: the shell, the page's modules, the stored rows.
std::string with_modules(const std::string& body) {
  // The body is pasted after the helpers into one script, so it can use until, row and
  // documentTitled directly. until takes any falsy value as "not yet" and throws once its time is
  // up. The database is opened without a version, which takes whatever version exists, and only
  // after the shell is ready.
  return R"JS(
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const until = async (test, what, ms = 20000) => {
      const started = Date.now();
      for (;;) {
        const value = await test();
        if (value) return value;
        if (Date.now() - started > ms) throw new Error("timed out waiting for " + what);
        await sleep(50);
      }
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { importFile } = await import(")JS" +
         test::embedded_chunk("app-import") + R"JS(");
    const { loadPdf } = await import(")JS" +
         test::embedded_chunk("pdf-engine") + R"JS(");
    const { useVelStore } = await import(")JS" +
         test::embedded_chunk("app-store") + R"JS(");
    const database = await new Promise((resolve, reject) => {
      const request = indexedDB.open("VeltoDB");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const row = (table, key) => new Promise((resolve, reject) => {
      const request = database.transaction(table).objectStore(table).get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    // An imported PDF is the child of a workspace of its own: the PDF record, not its workspace.
    const documentTitled = (title) =>
      useVelStore.getState().documents.find((d) => d.title === title && d.kind === "pdf");
  )JS" + body;
}

// The wrappers around fetch and Worker go in before the first import, so engine requests made
// during importing are recorded too, as absolute URLs. A fixture is read in pieces until an empty
// one comes; the offset moves by the bytes received, so a short read loses nothing. Each PDF is
// then opened from the stored blob, found by the document's sourceSha256, and not from the
// fixture's bytes, so text and rasters also prove the storage. A canvas that can't encode WebP
// falls back to PNG, which is why the blob's type is the test for it.
constexpr const char* kImportAndRead = R"JS(
  const host = window.__VELTO_HOST__;
  // What the engine asks for: its workers, and what its resource factory fetches.
  const asked = [];
  const pageFetch = window.fetch;
  window.fetch = (input, init) => {
    asked.push(new URL(String(input), location.href).href);
    return pageFetch(input, init);
  };
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(url, options) {
      asked.push(new URL(String(url), location.href).href);
      super(url, options);
    }
  };
  const readFixture = async (name) => {
    const parts = [];
    for (let offset = 0; ; ) {
      const data = await host.invoke("read_local_file_chunk", { path: "fixtures/" + name, offset, length: 8388608 });
      if (data.byteLength === 0) break;
      parts.push(new Uint8Array(data));
      offset += data.byteLength;
    }
    return new Blob(parts, { type: "application/pdf" });
  };
  for (const name of ["cmap-jpx.pdf", "numbered-1000.pdf", "base-fonts.pdf"]) {
    await importFile(new File([await readFixture(name)], name, { type: "application/pdf" }));
  }
  const open = async (title) => {
    const doc = await until(() => documentTitled(title), title);
    const stored = await row("blobs", doc.sourceSha256);
    return loadPdf(new Uint8Array(await stored.blob.arrayBuffer())).promise;
  };
  const words = async (pdf, n) => (await (await pdf.getPage(n)).getTextContent()).items
    .map((item) => item.str ?? "").join(" ").replace(/\s+/g, " ").trim();
  // Painted on the page thread, as the app's page render does.
  const png = async (pdf, n) => {
    const page = await pdf.getPage(n);
    const viewport = page.getViewport({ scale: 2 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvasContext: canvas.getContext("2d"), viewport }).promise;
    return canvas.toDataURL("image/png");
  };
  const cmap = await open("cmap-jpx.pdf");
  const numbered = await open("numbered-1000.pdf");
  const baseFonts = await open("base-fonts.pdf");
  const result = {
    pages: [cmap.numPages, numbered.numPages],
    text: { cmap1: await words(cmap, 1), numbered500: await words(numbered, 500) },
    raster: { jpx: await png(cmap, 2), numbered7: await png(numbered, 7), baseFonts: await png(baseFonts, 1) },
  };
  result.resources = asked.filter((url) => /\.(bcmap|wasm|pfb|ttf|mjs)$/.test(url));
  const probe = await new OffscreenCanvas(1, 1).convertToBlob({ type: "image/webp" });
  result.webp = probe.type === "image/webp";
  // Without WebP the builder gives up on its first page and records nothing.
  const doc = await until(() => documentTitled("numbered-1000.pdf")?.thumbnailPacks ?? (!result.webp && sleep(15000).then(() => "none")),
                          "thumbnail packs", 150000);
  result.packs = doc === "none" ? null : doc;
  return result;
)JS";

// Imports nothing, so whatever it finds was stored by the earlier launch. A missing blob counts as
// size 0 and a document without packs gives an empty list, leaving the failure to the checks in
// the test.
constexpr const char* kAfterRestart = R"JS(
  const doc = await until(() => documentTitled("numbered-1000.pdf"), "the library");
  const packs = doc.thumbnailPacks ?? null;
  const sizes = [];
  for (const sha256 of packs?.batches ?? []) sizes.push((await row("blobs", sha256))?.blob?.size ?? 0);
  return { packs, sizes, sourceSha256: doc.sourceSha256 };
)JS";

TEST(HostPdfEngine, ImportedPdfsReadBackAsPopplerReadsThemAndGetThumbnailPacks) {
  // An absent chunk would otherwise put an empty specifier into import() and show up only as a
  // failed import inside the page.
  for (const char* chunk : {"app-import", "pdf-engine", "app-store"}) {
    ASSERT_FALSE(test::embedded_chunk(chunk).empty()) << "no " << chunk << " chunk among the embedded files";
  }
  test::HostHome home;
  // The page asks for "fixtures/" plus a name as a relative path, so the generated files have to
  // lie here, under the app's data directory.
  const fs::path fixtures = home.data / "org.velto.app" / "fixtures";
  test::capture({(test::source_root() / "node_modules/.bin/tsx").string(),
                 (test::source_root() / "web/pdf/testSupport/pdfFixtures.ts").string(), fixtures.string()});
  ASSERT_TRUE(fs::exists(fixtures / "numbered-1000.pdf")) << "the fixtures were not made";

  // The limit is longer than the script's own 150 s wait for the packs, so a pack that never comes
  // can be reported by the script with its reason.
  test::PageRun run = test::run_in_page(home, with_modules(kImportAndRead), 170s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  // The dump is cut to 2,000 characters because a good result carries three whole PNG pages as
  // data URLs.
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump().substr(0, 2000) << run.stderr_text;
  EXPECT_EQ(r["pages"].dump(), "[3,1000]");
  // An exact comparison: the page joins its text items with spaces, collapses runs of whitespace
  // and trims the ends, so the oracle's text has to be in the same form.
  EXPECT_EQ(r["text"]["cmap1"], oracle({"text", (fixtures / "cmap-jpx.pdf").string(), "1"}));
  EXPECT_EQ(r["text"]["numbered500"], oracle({"text", (fixtures / "numbered-1000.pdf").string(), "500"}));
  // Each entry holds the raster's key in the result, its fixture and its page. The page number
  // must match the one painted in kImportAndRead, or two different pages are compared.
  for (const auto& [name, file, page] : {std::tuple{"jpx", "cmap-jpx.pdf", "2"},
                                         {"numbered7", "numbered-1000.pdf", "7"},
                                         {"baseFonts", "base-fonts.pdf", "1"}}) {
    const fs::path ours = home.logs / (std::string(name) + ".dataurl");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the oracle opens it.
    std::ofstream(ours) << r["raster"][name].get<std::string>();
    const auto distance = nlohmann::json::parse(oracle({"compare", ours.string(), (fixtures / file).string(), page}));
    EXPECT_TRUE(distance["within"].get<bool>()) << name << ": " << distance.dump();
    // Fonts the file does not embed are drawn with the packaged base fonts: every line ends where poppler's does.
    if (std::string(name) == "baseFonts") {
      EXPECT_LE(distance["drift"].get<double>(), 4.0) << distance.dump();
    }
  }
  // The engine's worker, its decoders and CMaps came from the embedded files.
  bool worker = false, bcmap = false, wasm = false;
  // The script kept only URLs ending in bcmap, wasm, pfb, ttf or mjs. Every one of them must be
  // under the asset scheme, while a single match is enough to set each flag.
  for (const auto& name : r["resources"]) {
    const std::string url = name.get<std::string>();
    EXPECT_TRUE(url.starts_with("velto-app://localhost/assets/")) << url;
    worker |= url.find("/pdf.worker.min-") != std::string::npos;
    bcmap |= url.ends_with(".bcmap");
    wasm |= url.find("/openjpeg-") != std::string::npos;
  }
  EXPECT_TRUE(worker && bcmap && wasm) << r["resources"].dump();

  // With no packs there is nothing to find after a restart, so this branch ends the test before
  // the second launch.
  if (!r["webp"].get<bool>()) {
    // The builder's empty result: the document keeps no packs (Chromium's run shows them made).
    EXPECT_TRUE(r["packs"].is_null()) << r["packs"].dump();
    std::cout << "note: this WebKit encodes no WebP, so no thumbnail packs are made\n";
    return;
  }
  // Twenty batches for 1,000 pages come to 50 pages each, the same 50 as in the size check at the
  // end.
  ASSERT_EQ(r["packs"]["batches"].size(), 20u) << r["packs"].dump();

  // Uses the same home as the first launch; a new one would have an empty library.
  test::PageRun again = test::run_in_page(home, with_modules(kAfterRestart), 60s);
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  const auto& after = again.result;
  ASSERT_TRUE(after.is_object() && !after.contains("probeError")) << after.dump() << again.stderr_text;
  EXPECT_EQ(after["packs"], r["packs"]);
  // The packs name the PDF they were made from by its hash, which must still be the document's own
  // source.
  EXPECT_EQ(after["packs"]["pdfSha256"], after["sourceSha256"]);
  ASSERT_EQ(after["sizes"].size(), 20u);
  // Each stored batch must be larger than 416 bytes, so a blob that is gone, reported as 0, fails
  // here.
  for (const auto& size : after["sizes"]) EXPECT_GT(size.get<int>(), 16 + 8 * 50) << after["sizes"].dump();
}

}  // namespace
}  // namespace velto
