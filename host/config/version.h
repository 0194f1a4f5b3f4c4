// The product version. Defined in its own library (config/version.cpp), so a
// test build can link the same host as another release.
#pragma once

#include <string_view>

namespace velto::config {

extern const std::string_view kVersion;

}  // namespace velto::config
