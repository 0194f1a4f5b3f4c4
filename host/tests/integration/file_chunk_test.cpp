// read_local_file_chunk from the real page: raw bytes, the 8 MiB limit, the
// path rules, and files that only look as if they were inside the data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

// The page script cannot see this constant and spells out 8388608 and 8388609 itself, so a change
// of the limit has to reach those two numbers and the expected refusal message as well.
constexpr std::uint32_t kLimit = 8 * 1024 * 1024;

// An ofstream does not create folders, so the parents come first. The unnamed stream is closed at
// the end of its statement, which puts the bytes on disk before the page asks for them.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileChunk, ReadsInsideTheDataFolderOnly) {
  test::HostHome home;
  fs::path base = home.data / "org.velto.app";
  std::string small;
  // The values count from 0 to 255 and start again, so a chunk shows where it was cut: offset 254
  // gives 254, 255, 0, 1. Offset 296 has just four bytes left.
  for (int i = 0; i < 300; ++i) small.push_back(static_cast<char>(i % 256));
  write_file(base / "docs" / "a.bin", small);
  // Ten bytes more than the limit, so that a full chunk is bounded by its length and not by the
  // end of the file.
  write_file(base / "big.bin", std::string(kLimit + 10, 'x'));
  write_file(home.root / "secret.txt", "outside");
  fs::create_symlink(home.root / "secret.txt", base / "escape");
  // A relative target is resolved from the link's own folder, docs, so the three steps up pass
  // org.velto.app and the data folder.
  fs::create_symlink("../../../secret.txt", base / "docs" / "relative-escape");
  fs::create_symlink(base / "docs" / "a.bin", base / "absolute-inside");
  fs::create_directory_symlink(home.root, base / "docs" / "out-dir");

  // Rejections come back as an error field, so one refused read does not end the script. The raw
  // literal leaves backslashes to JavaScript: "docs\\\\a.bin" there is docs, two backslashes,
  // a.bin.
  test::PageRun run = test::run_in_page(home, R"JS(
    const host = window.__VELTO_HOST__;
    const read = async (path, offset, length) => {
      try {
        const data = await host.invoke("read_local_file_chunk", { path, offset, length });
        return { isArrayBuffer: data instanceof ArrayBuffer, length: data.byteLength,
                 first: Array.from(new Uint8Array(data).slice(0, 4)) };
      } catch (error) {
        return { error: String(error) };
      }
    };
    const refused = {};
    for (const path of ["", "/etc/passwd", "\\etc", "C:\\Windows\\win.ini", "c:docs", "\\\\server\\share\\a",
                        "//server/share", ".", "./docs/a.bin", "..", "docs/../docs/a.bin", "docs\\..\\big.bin"]) {
      refused[path] = (await read(path, 0, 1)).error;
    }
    return {
      head: await read("docs/a.bin", 0, 4),
      backslashes: await read("docs\\\\a.bin", 254, 4),
      dotsAndDoubles: await read("docs/.//a.bin/", 296, 100),
      pastEnd: await read("docs/a.bin", 300, 10),
      farPastEnd: await read("docs/a.bin", Number.MAX_SAFE_INTEGER, 10),
      zero: await read("docs/a.bin", 0, 0),
      missingZero: await read("docs/none.bin", 0, 0),
      directory: await read("docs", 0, 1),
      escape: await read("escape", 0, 10),
      relativeEscape: await read("docs/relative-escape", 0, 10),
      throughDirLink: await read("docs/out-dir/secret.txt", 0, 10),
      absoluteInside: await read("absolute-inside", 1, 2),
      exactLimit: await read("big.bin", 0, 8388608),
      overLimit: await read("no/such/file", 0, 8388609),
      negativeOffset: await read("docs/a.bin", -1, 1),
      refused,
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  const std::string inside = "Expected a file inside the Velto local data directory";
  EXPECT_EQ(r["head"], nlohmann::json::parse(R"({"isArrayBuffer":true,"length":4,"first":[0,1,2,3]})"));
  EXPECT_EQ(r["backslashes"]["first"], nlohmann::json::parse("[254,255,0,1]"));
  // A dot in the middle, a doubled slash and a trailing slash are accepted, while a leading "./"
  // and a ".." that would land inside again are among the refused paths.
  EXPECT_EQ(r["dotsAndDoubles"]["length"], 4);
  EXPECT_EQ(r["pastEnd"]["length"], 0);
  EXPECT_EQ(r["farPastEnd"]["length"], 0);
  EXPECT_EQ(r["zero"]["length"], 0);
  // A length of zero does not skip the lookup: the missing file is still an error.
  EXPECT_EQ(r["missingZero"]["error"], "No such file or directory");
  EXPECT_EQ(r["directory"]["error"], inside);
  EXPECT_EQ(r["escape"]["error"], inside);
  EXPECT_EQ(r["relativeEscape"]["error"], inside);
  EXPECT_EQ(r["throughDirLink"]["error"], inside);
  EXPECT_EQ(r["absoluteInside"]["first"], nlohmann::json::parse("[1,2]"));
  EXPECT_EQ(r["exactLimit"]["length"], kLimit);
  // The path does not exist either, so this message shows that the length is checked before the
  // file is looked for.
  EXPECT_EQ(r["overLimit"]["error"], "Chunk length must not exceed 8388608 bytes");
  EXPECT_EQ(r["negativeOffset"]["error"],
            "invalid args `offset` for command `read_local_file_chunk`: invalid value: integer `-1`, expected u64");
  // The object is keyed by path, and a path that was read would have no error to carry over JSON.
  // The count of twelve catches that before the loop looks at the messages.
  ASSERT_EQ(r["refused"].size(), 12u) << r["refused"].dump();
  for (const auto& [path, error] : r["refused"].items()) {
    EXPECT_EQ(error, "Expected a path relative to the Velto local data directory") << path;
  }
}

}  // namespace
}  // namespace velto
