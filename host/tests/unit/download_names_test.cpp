// Names of saved downloads: the suggested name's last element, numbered when
// taken, never an existing file.
#include "desktop/download_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace velto::desktop {
namespace {

struct NameCase {
  std::string suggested;
  std::string expected;
};

// Backslashes separate elements just as slashes do. Where no usable name is left, as with "/",
// "..", "." or an empty text, the result is "download". Control characters are dropped, so
// "a\nb\x01.zip" becomes "ab.zip".
TEST(DownloadNames, KeepsOnlyTheLastPathElement) {
  const std::vector<NameCase> cases = {
      {"报告.pdf", "报告.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a/b/画布.png", "画布.png"},
      {"..\\..\\x.svg", "x.svg"},
      {"/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a\nb\x01.zip", "ab.zip"},
      {".hidden", ".hidden"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadNames, NumbersBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name("报告.pdf", 1), "报告.pdf");
  EXPECT_EQ(numbered_file_name("报告.pdf", 2), "报告 (2).pdf");
  EXPECT_EQ(numbered_file_name("bundle.tar.gz", 3), "bundle.tar (3).gz");
  EXPECT_EQ(numbered_file_name("README", 2), "README (2)");
  EXPECT_EQ(numbered_file_name(".velto", 2), ".velto (2)");
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DownloadNames, ReservesTheFirstFreeNameAndNeverOverwrites) {
  std::filesystem::path dir = test::make_temp_dir("velto-downloads");
  std::ofstream(dir / "报告.pdf") << "first";
  std::ofstream(dir / "报告 (3).pdf") << "third";
  // The returned name must be in use from now on, otherwise the next call would get (2) again. It
  // gets (4), because (3) is already there.
  EXPECT_EQ(reserve_download_path(dir, "报告.pdf"), dir / "报告 (2).pdf");
  EXPECT_EQ(reserve_download_path(dir, "报告.pdf"), dir / "报告 (4).pdf");
  EXPECT_EQ(read_all(dir / "报告.pdf"), "first");
  EXPECT_EQ(read_all(dir / "报告 (3).pdf"), "third");
  // A dangling link in the way is taken as a name in use, not followed.
  std::filesystem::create_symlink(dir / "nowhere", dir / "x.png");
  EXPECT_EQ(reserve_download_path(dir, "x.png"), dir / "x (2).png");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // A missing folder is reported by an empty path.
  EXPECT_TRUE(reserve_download_path(dir / "missing", "a.pdf").empty());
  std::filesystem::remove_all(dir);
}

TEST(DownloadNames, FolderIsTheXdgDownloadFolderElseHome) {
  std::filesystem::path dir = test::make_temp_dir("velto-download-folder");
  const char* before = std::getenv("XDG_DOWNLOAD_DIR");
  // A copy, since the setenv calls below may overwrite the text that getenv points to.
  std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_DOWNLOAD_DIR", dir.c_str(), 1);
  EXPECT_EQ(download_folder(), dir);
  ::setenv("XDG_DOWNLOAD_DIR", (dir / "gone").c_str(), 1);
  // A folder that does not exist is passed over, even though the variable names it.
  EXPECT_NE(download_folder(), dir / "gone");
  // Unset and empty are different states, so a variable that was absent is removed again.
  if (before != nullptr)
    ::setenv("XDG_DOWNLOAD_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DOWNLOAD_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velto::desktop
