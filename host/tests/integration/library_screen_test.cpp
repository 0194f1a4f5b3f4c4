// The library main screen in the real host under Xvfb, driven through its own
// buttons: a new workspace gets a stroke from an XTest drag and comes back to
// its card with a captured cover; it is renamed, moved into a new folder,
// trashed and restored, and after a restart it is still there and still holds
// the stroke.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/x_input.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Helpers in the page: waiting, the page's store, clicks by label and text,
// typing into React's fields and counting ink in a cover picture.
std::string in_page(const std::string& body) {
  return R"JS(
    const host = window.__VELTO_HOST__;
    const until = async (test, what, tries = 600) => {
      for (let i = 0; i < tries; i++) {
        const value = test();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("timed out waiting for " + what);
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { useVelStore, flushPersistence } = await import(")JS" +
         test::embedded_chunk("app-store") + R"JS(");
    const store = () => useVelStore.getState();
    await until(() => store().libraryReady, "the library");
    const visible = (el) => el.getClientRects().length > 0;
    const byLabel = (label) =>
      until(() => [...document.querySelectorAll("[aria-label]")].find((el) => el.getAttribute("aria-label") === label && visible(el)), label);
    const byText = (text, selector = "button, [role=menuitem]") =>
      until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && visible(el)), text);
    const click = async (found) => (await found).click();
    const type = (input, value) => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    };
    const dialog = (title) =>
      until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes(title)), title);
    // Saves the open dialog and waits until it has closed.
    const save = async () => {
      await click(byText("保存", "dialog[open] button"));
      await until(() => !document.querySelector("dialog[open]"), "the dialog to close");
    };
    const inkPixels = async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) dark++;
      return { dark, width: canvas.width, type: url.slice(5, url.indexOf(";")) };
    };
  )JS" + body;
}

TEST(LibraryScreen, AWorkspaceDrawnOnKeepsItsCoverThroughRenameMoveTrashRestoreAndARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::HostOptions options;
  test::StartedHost host = test::start_host(home, in_page(R"JS(
    const made = (await byText("新建工作区"));
    made.click();
    const ws = await until(() => store().activeTabId, "the new workspace");
    await until(() => document.querySelector(".vel-live-canvas"), "its canvas");
    await byLabel("返回书架");
    const target = "board:" + ws;
    await host.invoke("probe_mark", { name: "ready" });
    await until(() => (store().strokesByTarget[target] ?? []).length > 0, "the stroke", 1200);
    await click(byLabel("返回书架"));
    const title = store().documents.find((d) => d.id === ws).title;
    const cover = await until(() => {
      const img = document.querySelector('[aria-label="打开 ' + title + '"] img');
      return img && img.src.startsWith("data:") ? img.src : null;
    }, "the card's cover", 1200);
    const ink = await inkPixels(cover);

    await click(byLabel("文档操作 " + title));
    await click(byText("重命名"));
    type((await dialog("重命名文档")).querySelector("input"), "课堂笔记");
    await save();
    await byLabel("打开 课堂笔记");

    await click(byLabel("新建文件夹"));
    type((await dialog("新建文件夹")).querySelector("input"), "期末复习");
    await save();
    const folder = await until(() => store().folders.find((f) => f.name === "期末复习"), "the folder");

    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("移动到文件夹"));
    const select = (await dialog("移动到文件夹")).querySelector("select");
    type(select, folder.id);
    await save();
    await until(() => store().documents.find((d) => d.id === ws).folderId === folder.id, "the move");

    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("移到回收站"));
    await until(() => store().documents.find((d) => d.id === ws).trashedAt != null, "the trash");
    await click(until(() => [...document.querySelectorAll(".lib-item")].find((row) => row.querySelector(".lib-item-label")?.textContent === "回收站"), "the trash row"));
    const countdown = await until(() => document.querySelector(".is-trash-countdown"), "the countdown");
    const countdownText = countdown.textContent;
    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("还原"));
    await until(() => store().documents.find((d) => d.id === ws).trashedAt == null, "the restore");
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { ws, folder: folder.id, ink, countdownText };
  )JS"),
                                            options);
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".ready", 60s)) << test::read_text(host.child.stderr_path);
  // The window sits at the screen's origin (no window manager); the canvas fills it below the top bar.
  std::vector<std::pair<int, int>> zigzag;
  for (int i = 0; i < 30; i++) zigzag.emplace_back(300 + i * 12, 300 + (i % 2 == 0 ? 0 : 60));
  ASSERT_TRUE(test::fake_hover(test::shared_display(), zigzag.front()));
  ASSERT_TRUE(test::fake_drag(test::shared_display(), zigzag));
  test::PageRun first = test::finish_host(host, 90s);
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  EXPECT_EQ(made["countdownText"], "30 天后自动永久清理") << made.dump();
  EXPECT_GT(made["ink"]["dark"].get<int>(), 30) << made.dump();
  EXPECT_EQ(made["ink"]["type"], "image/jpeg") << "WebKitGTK has no WebP encoder: " << made.dump();

  test::PageRun second = test::run_in_page(home, in_page(R"JS(
    const ws = )JS" + made["ws"].dump() + R"JS(;
    const doc = store().documents.find((d) => d.id === ws);
    const cover = await until(() => {
      const img = document.querySelector('[aria-label="打开 课堂笔记"] img');
      return img && img.src.startsWith("data:") ? img.src : null;
    }, "the card's cover");
    const ink = await inkPixels(cover);
    const folderName = store().folders.find((f) => f.id === doc.folderId)?.name ?? null;
    await click(byLabel("打开 课堂笔记"));
    await until(() => store().hydratedWorkspaceIds.includes(ws), "the reopened workspace");
    await until(() => document.querySelector(".vel-live-canvas"), "its canvas");
    return {
      title: doc.title,
      folderName,
      trashedAt: doc.trashedAt ?? null,
      ink,
      strokes: (store().strokesByTarget["board:" + ws] ?? []).length,
    };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  EXPECT_EQ(back["title"], "课堂笔记");
  EXPECT_EQ(back["folderName"], "期末复习");
  EXPECT_TRUE(back["trashedAt"].is_null()) << back.dump();
  EXPECT_GT(back["ink"]["dark"].get<int>(), 30) << back.dump();
  EXPECT_EQ(back["strokes"], 1) << back.dump();
}

}  // namespace
}  // namespace velto
