// Test support: finding the front end's entry chunks among the files the host
// embeds, so a page script can import the very module the app runs.
#pragma once

#include <string>

namespace velto::test {

// The path of /assets/<prefix>-<hash>.js, or "" when the build has none.
std::string embedded_chunk(const std::string& prefix);

}  // namespace velto::test
