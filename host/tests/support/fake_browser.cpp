/*
 * Writes a shell script, a desktop entry that runs it and a default-handler list naming that
 * entry, so that opening an https address appends it to a text file.
 */
#include "support/fake_browser.h"

#include <fstream>

namespace velto::test {
namespace fs = std::filesystem;

fs::path install_fake_browser(const HostHome& home) {
  // The file is not created here: it appears with the first address, so until then a reader finds
  // none.
  fs::path opened = home.root / "opened.txt";
  fs::path script = home.root / "fake-browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  // The desktop entry runs the script by its path, which needs the execute bit.
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home.data / "applications");
  std::ofstream(home.data / "applications" / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  fs::create_directories(home.root / "config");
  std::ofstream(home.root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";
  return opened;
}

}  // namespace velto::test
