#include "support/embedded_chunks.h"

#include "config/asset_table.h"

namespace velto::test {

std::string embedded_chunk(const std::string& prefix) {
  const std::string start = "/assets/" + prefix + "-";
  for (const auto& entry : config::embedded_assets().entries) {
    if (entry.path.starts_with(start) && entry.path.ends_with(".js")) {
      return std::string(entry.path);
    }
  }
  return {};
}

std::string app_store_prelude() {
  return R"JS(
    const until = async (check, what, tries = 1200) => {
      for (let i = 0; i < tries; i++) {
        const value = check();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("timed out waiting for " + what);
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { useVelStore, flushPersistence } = await import(")JS" +
         embedded_chunk("app-store") + R"JS(");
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

}  // namespace velto::test
