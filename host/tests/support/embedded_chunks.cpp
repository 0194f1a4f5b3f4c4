/*
 * Builds the JavaScript text that tests put in front of their own page scripts, and finds the
 * hashed chunk file which that text imports. The pieces are plain strings to be joined in order:
 * the prelude defines `until`, and the input and settle helpers call it without defining it, so
 * the prelude has to come first. The prelude also awaits at its top level, so the joined script
 * must run as an async function body.
 */
#include "support/embedded_chunks.h"

#include "config/asset_table.h"

namespace velto::test {

std::string embedded_chunk(const std::string& prefix) {
  // The prefix "app-store" gives "/assets/app-store-", which matches a name such as
  // "/assets/app-store-1a2b.js". The first match in table order is returned, so a prefix should
  // single out one chunk.
  const std::string start = "/assets/" + prefix + "-";
  for (const auto& entry : config::embedded_assets().entries) {
    if (entry.path.starts_with(start) && entry.path.ends_with(".js")) {
      return std::string(entry.path);
    }
  }
  return {};
}

// The quotes make the path a JavaScript string literal, since the function below expects an
// expression and not a bare path.
std::string app_store_prelude() { return app_store_prelude_importing("\"" + embedded_chunk("app-store") + "\""); }

// `chunk` is pasted unescaped between the parentheses of import(). The shell is awaited before the
// import, and the library after it, because that check reads the imported store. `until` returns
// the first truthy value, so a check giving 0 or "" goes on waiting; 4800 tries 25 ms apart make
// the two minutes. `readAll` closes its connection after a successful read, as an open one can
// hold up a later upgrade or deletion of the database.
std::string app_store_prelude_importing(const std::string& chunk) {
  return R"JS(
    // Two minutes by default: a loaded machine makes the page slow, never wrong.
    const until = async (check, what, tries = 4800) => {
      for (let i = 0; i < tries; i++) {
        const value = check();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("timed out waiting for " + what);
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { useVelStore, flushPersistence } = await import()JS" +
         chunk + R"JS();
    const store = () => useVelStore.getState();
    await until(() => store().libraryReady, "the library");
    // Every row of one table of the page's database, as stored.
    const readAll = async (name) => {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const all = await new Promise((resolve, reject) => {
        const get = db.transaction(name).objectStore(name).getAll();
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
      });
      db.close();
      return all;
    };
)JS";
}

// `byText` compares trimmed text exactly and skips elements without a layout box. `inkPixels`
// needs a colour as # and six digits: "#ff8000" becomes 255, 128, 0, and a pixel counts when each
// channel is within 24 of that, so red from 231 up, and its alpha is at least 200. `screenBox`
// adds the window's screen position: with screenX 100, an element at left 20 and 40 wide has its
// centre at x 140.
std::string page_input_helpers() {
  return R"JS(
    const mark = (name, data) => window.__VELTO_HOST__.invoke("probe_mark", { name, data });
    const visible = (el) => el.getClientRects().length > 0;
    const byText = (text, selector = "button") =>
      until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && visible(el)), text);
    const screenBox = (el) => {
      const r = el.getBoundingClientRect();
      return { left: screenX + r.left, top: screenY + r.top, width: r.width, height: r.height };
    };
    const centreOf = (el) => {
      const b = screenBox(el);
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    };
    const inkPixels = (element, hex) => {
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let n = 0;
      for (const c of element.querySelectorAll(".vel-canvas canvas")) {
        if (!c.width || !c.height) continue;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] < 200) continue;
          if (want.every((v, k) => Math.abs(data[i + k] - v) <= 24)) n++;
        }
      }
      return n;
    };
)JS";
}

// `settled` leaves out endless animations, whose `finished` promise would never resolve, and
// swallows the rejection of a cancelled one. `frame` nests two callbacks because the first runs
// before its frame is painted. `steady` wants 20 readings in a row equal to the one before, 25 ms
// apart; any movement sets the count back to 0.
std::string page_settle_helpers() {
  return R"JS(
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    const steady = async (el, what) => {
      let last = "";
      let same = 0;
      await until(() => {
        const now = JSON.stringify(el.getBoundingClientRect());
        same = now === last ? same + 1 : 0;
        last = now;
        return same >= 20;
      }, what, 4800);
      return el;
    };
)JS";
}

}  // namespace velto::test
