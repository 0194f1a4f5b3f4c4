/*
 * Takes its text from the VELTO_BUILD_VERSION macro, which must be defined when compiling.
 */
#include "config/version.h"

namespace velto::config {

const std::string_view kVersion = VELTO_BUILD_VERSION;

}  // namespace velto::config
