// The local OCR worker through the real host from the app's own page: the
// recogniser the page runs, on strokes of a small stroke font, read by the
// stand-in worker (tesseract) from the home's local data folder; and the
// same page without any worker.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/process.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Strokes of "12+30=" in a stroke font (glyph boxes of 10 by 16, scaled by
// 2.5), and the recogniser of the page's own chunk.
std::string page_script() {
  return test::app_store_prelude() + R"JS(
    const { createOcrRecognizer } = await import(")JS" +
         test::embedded_chunk("app-recognition") + R"JS(");
    const ring = (cx, cy, rx, ry) => Array.from({ length: 25 }, (_, i) =>
      [cx + rx * Math.sin((2 * Math.PI * i) / 24), cy - ry * Math.cos((2 * Math.PI * i) / 24)]);
    const glyphs = {
      "1": [[[2, 4], [5, 0], [5, 16]]],
      "2": [[[1, 4], [2, 1], [5, 0], [8, 1], [9, 4], [8, 7], [1, 16], [9, 16]]],
      "3": [[[1, 1], [4, 0], [8, 1], [9, 4], [7, 7], [4, 8]], [[4, 8], [8, 9], [9, 12], [8, 15], [4, 16], [1, 15]]],
      "0": [ring(5, 8, 4, 8)],
      "+": [[[1, 8], [9, 8]], [[5, 4], [5, 12]]],
      "=": [[[1, 6], [9, 6]], [[1, 10], [9, 10]]],
    };
    const strokesOf = (text) => [...text].flatMap((ch, i) => glyphs[ch].map((path, j) => {
      const points = path.map(([x, y], k) => ({ x: (x + i * 12) * 2.5, y: y * 2.5, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: k * 8 }));
      const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
      return { id: `s${i}-${j}`, points, brush: { kind: "gel", size: 3, color: "#000", opacity: 1 },
               bbox: { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) } };
    }));
    const recognizer = createOcrRecognizer({ engine: "pix2text", mode: "formula" });
    const read = await recognizer.recognize({ clusterId: "c-sum", strokes: strokesOf("12+30=") });
    const equals = await recognizer.recognize({ clusterId: "c-eq", strokes: strokesOf("=") });
    let command;
    try {
      command = { answered: await window.__VELTO_HOST__.invoke("run_local_ocr_cluster",
        { request: { clusterId: "c-raw", engine: "rapidocr", imageBase64: "iVBORw0KGgo=" } }) };
    } catch (error) {
      command = { error: String(error) };
    }
    return { read, equals, command };
  )JS";
}

// The probe, run from a folder of its own: the folder beside it holds no worker.
std::string probe_copy(const test::HostHome& home) {
  fs::path bin = home.root / "bin";
  fs::create_directories(bin);
  fs::copy_file(test::build_dir() / "velto-probe", bin / "velto-probe");
  return (bin / "velto-probe").string();
}

TEST(HostLocalOcr, ThePagesRecogniserReadsAFormulaThroughTheWorkerInTheLocalDataFolder) {
  ASSERT_FALSE(test::embedded_chunk("app-recognition").empty()) << "no app-recognition chunk among the embedded files";
  test::HostHome home;
  fs::path sidecar = home.data / "org.velto.app" / "sidecar";
  fs::create_directories(sidecar);
  fs::copy_file(test::source_root() / "tools" / "ocr-worker" / "ocr_worker.py", sidecar / "ocr_worker.py");
  test::HostOptions options;
  options.binary = probe_copy(home);
  test::PageRun run = test::run_in_page(home, page_script(), 90s, options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_FALSE(r.contains("probeError")) << r.dump();
  EXPECT_EQ(r["read"]["text"], "12+30=") << r.dump();
  EXPECT_EQ(r["read"]["provider"], "desktop-sidecar") << r.dump();
  EXPECT_EQ(r["read"]["clusterId"], "c-sum");
  // tesseract reads no text from an image that is not one: the worker's own error form.
  EXPECT_TRUE(r["command"].contains("error")) << r["command"].dump();
}

TEST(HostLocalOcr, WithoutAWorkerTheCommandSaysSoAndTheHeuristicAnswers) {
  test::HostHome home;
  test::HostOptions options;
  options.binary = probe_copy(home);
  test::PageRun run = test::run_in_page(home, page_script(), 90s, options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_FALSE(r.contains("probeError")) << r.dump();
  EXPECT_EQ(r["command"], (nlohmann::json{{"error", "Local OCR worker is unavailable"}}));
  EXPECT_EQ(r["equals"], (nlohmann::json{{"clusterId", "c-eq"}, {"text", "="}, {"provider", "heuristic"}}));
  EXPECT_EQ(r["read"]["provider"], "heuristic");
  EXPECT_EQ(r["read"]["text"], "");
}

}  // namespace
}  // namespace velto
