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

}  // namespace velto::test
