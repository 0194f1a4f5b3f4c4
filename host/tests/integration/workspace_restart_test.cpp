// A workspace made in the application page of the real host under Xvfb and
// changed through the page's own store comes back after a restart: its
// resources and folder, its dock tree and its open tab; a dock change is
// stored without moving the record's time.
#include <gtest/gtest.h>

#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Waits for the shell and its library, reaches the page's store, and reads
// rows of the page's database as they are stored.
std::string in_page(const std::string& body) {
  // Puts the shared helpers in front of a test's own script; the embedded chunk's name becomes the
  // specifier of the dynamic import. Here until polls 400 times at 25 ms, about ten seconds, then
  // throws, and it returns no value, so callers look the element up again. The body starts only
  // when the library is ready. storedRow opens its own database connection and gives null for a
  // missing row. summary sorts the kinds and turns the dock tree into text, so that two runs can
  // be compared as plain values.
  return R"JS(
    const until = async (test, what) => {
      for (let i = 0; i < 400; i++) {
        if (test()) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("timed out waiting for " + what);
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { useVelStore, flushPersistence } = await import(")JS" +
         test::embedded_chunk("app-store") + R"JS(");
    const store = () => useVelStore.getState();
    await until(() => store().libraryReady || store().persistenceError, "the library");
    if (!store().libraryReady) throw new Error(store().persistenceError);
    const storedRow = (table, key) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction(table).objectStore(table).get(key);
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result ?? null);
          };
          request.onerror = () => reject(request.error);
        };
      });
    const summary = (ws) => {
      const root = store().documents.find((d) => d.id === ws);
      const child = store().documents.find((d) => d.parentWorkspaceId === ws);
      const config = root.workspace;
      return {
        kinds: config.resources.map((r) => r.kind).sort(),
        folders: (config.groups ?? []).map((g) => g.name),
        imageFolder: config.resources.find((r) => r.kind === "image")?.groupId ?? null,
        folderId: (config.groups ?? [])[0]?.id ?? null,
        dockPreset: config.dockPreset ?? null,
        dockRoot: JSON.stringify(config.dockRoot),
        childTrashed: child ? child.trashedAt : "missing",
        openTabIds: store().openTabIds,
        activeTabId: store().activeTabId,
      };
    };
  )JS" + body;
}

// Two runs share one home: the first builds the workspace and returns its summary, the second
// changes nothing and must produce the same summary from what was stored.
TEST(WorkspaceRestart, AWorkspaceItsDockTreeAndItsOpenTabAreBackAfterARestart) {
  // The name is pasted into the script's import, so an empty one could not load the store.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // The only thing the two runs have in common; with a separate home for each, the second would
  // start without the workspace.
  test::HostHome home;
  // The script waits for the workspace writes before it reads a stored row, because storedRow sees
  // the database and not the store's memory. The update time is read on both sides of the dock
  // change with no other edit between them. The PDF child is then removed and brought back by
  // undo, so the summary describes the workspace after the undo. The final flush comes before the
  // return, since the run ends there.
  test::PageRun first = test::run_in_page(home, in_page(R"JS(
    const root = await store().importDocumentAsWorkspace({
      kind: "pdf",
      title: "讲义.pdf",
      blob: new Blob(["%PDF-1.4 host"], { type: "application/pdf" }),
    });
    const ws = root.id;
    await store().waitForWorkspaceWrites();
    const child = store().documents.find((d) => d.parentWorkspaceId === ws);
    const image = await store().addWorkspaceResource(ws, {
      kind: "image",
      title: "图.png",
      blob: new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }),
    });
    await store().addWorkspaceResource(ws, {
      id: crypto.randomUUID(),
      kind: "web",
      label: "example.com",
      url: "https://example.com/",
      sourceType: "web",
      createdAt: Date.now(),
    });
    const folder = await store().createWorkspaceGroup(ws, "图片");
    await store().moveWorkspaceResource(ws, image.id, folder.id);
    await store().waitForWorkspaceWrites();
    const beforeDock = (await storedRow("documents", ws)).updatedAt;
    await store().setWorkspaceDockPreset(ws, "split-2");
    await store().waitForWorkspaceWrites();
    const afterDock = await storedRow("documents", ws);
    await store().removeWorkspaceResource(ws, child.id);
    await store().waitForWorkspaceWrites();
    const trashed = (await storedRow("documents", child.id)).trashedAt;
    store().undo(undefined, ws);
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return {
      ws,
      beforeDock,
      afterDock: afterDock.updatedAt,
      storedPreset: afterDock.workspace.dockPreset,
      trashed,
      state: summary(ws),
      error: store().persistenceError,
    };
  )JS"));
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  // Both times come from stored rows, and the next check shows that the preset did reach the row,
  // so equal times do not just mean that nothing was written.
  EXPECT_EQ(made["afterDock"], made["beforeDock"]) << made.dump();
  EXPECT_EQ(made["storedPreset"], "split-2");
  // Removing a resource keeps the document's row and stamps it with a time, which is what undo can
  // clear again.
  EXPECT_TRUE(made["trashed"].is_number()) << made.dump();
  EXPECT_TRUE(made["error"].is_null()) << made.dump();
  // The script adds only the image and the web page. The PDF is the imported file, back after the
  // undo, and the canvas and companion come with the import. The list is sorted, so the order of
  // adding does not matter.
  EXPECT_EQ(made["state"]["kinds"].dump(), R"(["canvas","companion","image","pdf","web"])");
  // The undo has cleared the stamp. If the child were gone altogether, summary would give the text
  // missing, which is not null and fails too.
  EXPECT_TRUE(made["state"]["childTrashed"].is_null()) << made.dump();

  // The script is not told the workspace's id but takes it from the active tab, so a tab that was
  // not restored fails here. It waits for the workspace's content before it sums up.
  test::PageRun second = test::run_in_page(home, in_page(R"JS(
    const ws = store().activeTabId;
    await until(() => store().hydratedWorkspaceIds.includes(ws), "the open workspace's content");
    return { ws, state: summary(ws), hydrated: store().hydratedWorkspaceIds };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  EXPECT_EQ(back["ws"], made["ws"]);
  // Compares everything at once, including the folder ids and the exact text of the dock tree.
  EXPECT_EQ(back["state"], made["state"]) << back.dump();
  // Named separately because equality alone would also hold if both runs had lost the preset.
  EXPECT_EQ(back["state"]["dockPreset"], "split-2");
  // The image still belongs to the first folder, the one it was moved into before the restart.
  EXPECT_EQ(back["state"]["imageFolder"], back["state"]["folderId"]);
  // dump keeps the quotes around the id, so the expected text is a JSON array with exactly this
  // one tab.
  EXPECT_EQ(back["state"]["openTabIds"].dump(), "[" + made["ws"].dump() + "]");
  // Only the open workspace has its content loaded after the start.
  EXPECT_EQ(back["hydrated"].dump(), "[" + made["ws"].dump() + "]");
}

// The host starts with the tray on; the page hands it the stored choice, at
// once when it changes and again at every start.
TEST(WorkspaceRestart, TheStoredTrayChoiceReachesTheHostAtTheNextStart) {
  test::HostHome home;
  // untilTray asks the host itself, up to 400 times at 25 ms. When time runs out it returns the
  // last answer instead of throwing, so a wrong value shows in the expectation and not as a
  // timeout.
  const std::string tray = R"JS(
    const host = window.__VELTO_HOST__;
    const hostTray = () => host.invoke("get_minimize_to_tray", {});
    const untilTray = async (value) => {
      for (let i = 0; i < 400 && (await hostTray()) !== value; i++)
        await new Promise((resolve) => setTimeout(resolve, 25));
      return hostTray();
    };
  )JS";
  // The script changes only the store's setting and never calls the host to set it, so the false
  // it then reads from the host was passed on by the page. The flush stores the choice for the
  // next start.
  test::PageRun first = test::run_in_page(home, in_page(tray + R"JS(
    const atStart = await untilTray(true);
    store().setWorkspaceSettings({ minimizeToTray: false });
    const afterChange = await untilTray(false);
    await flushPersistence();
    return { atStart, afterChange };
  )JS"));
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  ASSERT_FALSE(first.result.contains("probeError")) << first.result.dump();
  EXPECT_EQ(first.result["atStart"], true);
  EXPECT_EQ(first.result["afterChange"], false);

  // Reads both sides: the setting as the store loaded it, and the host's own value, polled because
  // the page hands it over some time after the start.
  test::PageRun second = test::run_in_page(home, in_page(tray + R"JS(
    return { stored: store().workspaceSettings.minimizeToTray, host: await untilTray(false) };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  ASSERT_FALSE(second.result.contains("probeError")) << second.result.dump();
  EXPECT_EQ(second.result["stored"], false);
  // A new host begins with true, so false here can only have come from the stored choice.
  EXPECT_EQ(second.result["host"], false);
}

// The first run drops a file and picks the workspace mode; the second only reads, so what it finds
// was stored.
TEST(WorkspaceRestart, APdfDroppedOnTheMainShellIsAnOpenWorkspaceAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // dispatchEvent returns false when a handler cancelled the event, so the negation makes taken
  // true when the shell accepted the drop. The choice is looked up again for the click because
  // until returns nothing. An active tab is the sign that the import has opened its workspace, and
  // only then are the writes awaited and flushed.
  test::PageRun first = test::run_in_page(home, in_page(R"JS(
    // A one-page PDF without a cross-reference table, which the engine rebuilds: an import takes only files it opens.
    const onePage = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n" +
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n" +
      "trailer << /Root 1 0 R >>\n%%EOF\n";
    const data = new DataTransfer();
    data.items.add(new File([onePage], "拖入.pdf", { type: "application/pdf" }));
    const shell = document.querySelector(".vel-app");
    const drag = (type) => new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
    shell.dispatchEvent(drag("dragover"));
    const taken = !shell.dispatchEvent(drag("drop"));
    // With no remembered open mode the library asks how the PDF opens.
    const choice = () =>
      [...document.querySelectorAll(".vel-pdf-mode-choice")].find((b) => b.textContent.includes("新建工作区"));
    await until(choice, "the PDF open-mode choice");
    choice().click();
    await until(() => store().activeTabId !== null, "the imported workspace");
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { taken, ws: store().activeTabId };
  )JS"));
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  ASSERT_FALSE(first.result.contains("probeError")) << first.result.dump();
  EXPECT_EQ(first.result["taken"], true);

  // Takes the workspace from the restored active tab and gathers its child documents by their
  // parent id.
  test::PageRun second = test::run_in_page(home, in_page(R"JS(
    const ws = store().activeTabId;
    const root = store().documents.find((d) => d.id === ws);
    const children = store().documents.filter((d) => d.parentWorkspaceId === ws);
    return {
      ws,
      root: { kind: root.kind, title: root.title },
      children: children.map((d) => d.kind + " " + d.title),
      labels: root.workspace.resources.map((r) => r.label),
      openTabIds: store().openTabIds,
    };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  EXPECT_EQ(back["ws"], first.result["ws"]);
  // The workspace is a board that bears the file's full name. nlohmann sorts object keys, so kind
  // comes before title in the text whatever order the script used.
  EXPECT_EQ(back["root"].dump(), R"({"kind":"board","title":"拖入.pdf"})");
  // Exactly one child, the PDF itself, so neither the drop nor the restart made a second copy.
  EXPECT_EQ(back["children"].dump(), R"(["pdf 拖入.pdf"])");
  // This list is not sorted, so the order of the resources is checked too. The PDF's label drops
  // the extension that its title keeps.
  EXPECT_EQ(back["labels"].dump(), R"(["全局画布","拖入","随页笔记"])");
  EXPECT_EQ(back["openTabIds"].dump(), "[" + first.result["ws"].dump() + "]");
}

}  // namespace
}  // namespace velto
