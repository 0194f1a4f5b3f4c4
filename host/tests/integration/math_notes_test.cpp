// Maths lines in a note, as a user meets them in the app under Xvfb: from
// the library a workspace card opens, T in its canvas pane makes a note, the
// lines are typed by XTest and answered exactly (a fraction, a decimal, a
// plot, a derivative); a second launch on the same data shows them again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kLines = {"1/3 + 1/6 =", "3/4 =", "y = x^2", "diff(x^3, x) ="};

// The note's rendered maths lines: their plain text, their formula and whether they plot.
constexpr const char* kReadNote = R"JS(
    const target = () => store().activeTabId && document.querySelector(".vel-workspace-stage .vel-canvas");
    const notes = () => Object.values(store().notesByTarget).flat();
    const answers = () => [...document.querySelectorAll(".vel-markdown-content .vel-math-result")].map((el) => ({
      text: el.querySelector(".vel-math-handwriting")?.textContent ?? null,
      formula: el.querySelector(".vel-math-katex annotation")?.textContent ?? null,
      shown: el.querySelector(".vel-math-katex .katex-html")?.textContent ?? null,
      plot: !!el.querySelector("svg.vel-math-plot path:not(.vel-math-axes)"),
    }));
)JS";

// A workspace made on the library and left again, so the test opens its card.
std::string ready_script() {
  return test::app_store_prelude() + kReadNote + R"JS(
    const made = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "新建工作区");
    if (!made) throw new Error("no 新建工作区 button on the library");
    made.click();
    await until(target, "the new workspace's canvas");
    const ws = store().activeTabId;
    (await until(() => document.querySelector('[aria-label="返回书架"]'), "the way back")).click();
    const title = store().documents.find((d) => d.id === ws).title;
    const card = await until(() => store().activeTabId === null && document.querySelector(`[aria-label="打开 ${title}"]`), "the card");
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const box = card.getBoundingClientRect();
    return { ws, x: screenX + box.left + box.width / 2, y: screenY + box.top + box.height / 2 };
  )JS";
}

// Once the card's workspace is open: where its canvas is, then the note until its edit ends.
std::string then_script() {
  return test::app_store_prelude() + kReadNote + R"JS(
    const canvas = await until(target, "the opened workspace's canvas", 2400);
    await new Promise((resolve) => setTimeout(resolve, 400));
    const box = canvas.getBoundingClientRect();
    window.__veltoProbe.mark("canvas", { left: screenX + box.left, top: screenY + box.top });
    await until(() => document.activeElement?.matches("textarea.vel-note-editor"), "the note's editor", 2400);
    window.__veltoProbe.mark("editing");
    await until(() => !document.querySelector("textarea.vel-note-editor"), "the edit to end", 2400);
    await until(() => answers().length === 4, "four answered lines");
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { content: notes()[0]?.content, answers: answers() };
  )JS";
}

std::string reload_script(const std::string& ws) {
  return test::app_store_prelude() + kReadNote + R"JS(
    const ws = )JS" +
         nlohmann::json(ws).dump() +
         R"JS(;
    const title = store().documents.find((d) => d.id === ws)?.title;
    if (store().activeTabId !== ws) (await until(() => document.querySelector(`[aria-label="打开 ${title}"]`), "the card")).click();
    await until(() => store().activeTabId === ws && store().hydratedWorkspaceIds.includes(ws), "the reopened workspace");
    await until(() => answers().length === 4, "four answered lines");
    return { content: notes()[0]?.content, answers: answers() };
  )JS";
}

void expect_answers(const nlohmann::json& answers) {
  ASSERT_EQ(answers.size(), 4u) << answers.dump();
  EXPECT_EQ(answers[0]["text"], "1/3 + 1/6 = 1/2");
  EXPECT_NE(answers[0]["formula"].get<std::string>().find("\\frac{1}{2}"), std::string::npos) << answers[0];
  EXPECT_EQ(answers[1]["text"], "3/4 = 0.75");
  EXPECT_TRUE(answers[2]["plot"]) << answers[2];
  EXPECT_FALSE(answers[0]["plot"]);
  EXPECT_EQ(answers[3]["text"], "3x^2");
  EXPECT_EQ(answers[3]["formula"], "3 \\cdot x^{2}");
  // KaTeX shows the product as a centred dot and the power raised.
  EXPECT_EQ(answers[3]["shown"], "3⋅x2") << answers[3];
}

TEST(HostMathNotes, MathsLinesTypedIntoANoteAreAnsweredExactlyAndStayAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_app_visit(home, ready_script(), then_script(), 1100, 760);
  const nlohmann::json ready = test::visit_ready(host);
  ASSERT_TRUE(ready.is_object() && ready["x"].is_number()) << ready.dump();

  test::PageInput input(host);
  ASSERT_TRUE(input.click({static_cast<int>(std::lround(ready["x"].get<double>())),
                           static_cast<int>(std::lround(ready["y"].get<double>()))}));
  std::optional<nlohmann::json> canvas = test::page_mark(host, "canvas");
  ASSERT_TRUE(canvas) << "the card did not open its workspace";
  const int px = static_cast<int>(std::lround((*canvas)["left"].get<double>())) + 200;
  const int py = static_cast<int>(std::lround((*canvas)["top"].get<double>())) + 120;
  ASSERT_TRUE(input.hover({px, py}));
  ASSERT_TRUE(input.key("t"));
  ASSERT_TRUE(test::page_mark(host, "editing")) << "the note's editor did not take the keyboard";
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    if (i > 0) ASSERT_TRUE(input.key("Return"));
    ASSERT_TRUE(input.type(kLines[i]));
  }
  ASSERT_TRUE(input.chord({"Control_L"}, "Return"));

  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();
  EXPECT_EQ(then["content"], "1/3 + 1/6 =\n3/4 =\ny = x^2\ndiff(x^3, x) =");
  expect_answers(then["answers"]);

  test::PageRun reload = test::run_in_page(home, reload_script(ready["ws"].get<std::string>()), 90s);
  ASSERT_EQ(reload.exit_code, 0) << reload.stderr_text;
  ASSERT_FALSE(reload.result.contains("probeError")) << reload.result.dump();
  EXPECT_EQ(reload.result["content"], then["content"]);
  expect_answers(reload.result["answers"]);
}

}  // namespace
}  // namespace velto
