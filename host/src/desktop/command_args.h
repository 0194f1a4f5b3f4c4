// Decoding a command's JSON argument record by key, with the framework's
// messages that the page expects: "invalid args `key` for command `name`: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "desktop/invocation.h"

namespace velto::desktop {

class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}
  explicit CommandArgs(const Invocation& invocation) : CommandArgs(invocation.command, invocation.args) {}

  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] Result<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] Result<nlohmann::json> object(std::string_view key) const;
  // Any JSON value, as long as the key is present.
  [[nodiscard]] Result<nlohmann::json> value(std::string_view key) const;

 private:
  Error invalid(std::string_view key, const std::string& reason) const;
  Result<const nlohmann::json*> find(std::string_view key) const;
  Result<std::uint64_t> unsigned_value(std::string_view key, std::uint64_t max, std::string_view type) const;

  std::string command_;
  const nlohmann::json& args_;
};

// The first failure among `results`, or success.
template <typename... Results>
[[nodiscard]] Result<void> first_error(const Results&... results) {
  std::optional<Error> error;
  (
      [&] {
        if (!error && !results) error = make_error(results.error());
      }(),
      ...);
  if (error) return *error;
  return {};
}

}  // namespace velto::desktop
