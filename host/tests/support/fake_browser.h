// A stand-in default browser for window tests: the host's "open in the
// browser" reaches it through GIO, and it writes down every address it got.
#pragma once

#include <filesystem>

#include "support/host_runner.h"

namespace velto::test {

/** Installs the browser into the home's XDG folders; returns the file it appends each address to. */
std::filesystem::path install_fake_browser(const HostHome& home);

}  // namespace velto::test
