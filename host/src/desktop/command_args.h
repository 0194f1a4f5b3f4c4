// Decoding a command's JSON argument record by key, with the framework's
// messages that the page expects: "invalid args `key` for command `name`: <reason>".
// Every read checks the type and reads in place: nothing is copied, so a
// large or deep record costs nothing until a command takes a value out.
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
  CommandArgs(std::string command, const nlohmann::json& args) : CommandArgs(std::move(command), args, "") {}
  explicit CommandArgs(const Invocation& invocation) : CommandArgs(invocation.command, invocation.args) {}

  bool contains(std::string_view key) const;

  // Required keys: missing, or of another type, fails with the framework's message.
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  [[nodiscard]] Result<double> number(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] Result<std::uint32_t> u32(std::string_view key) const;
  // A map, read in place; messages name its keys "<key>.<inner key>".
  [[nodiscard]] Result<CommandArgs> object(std::string_view key) const;
  // Any JSON value, in place, as long as the key is present.
  [[nodiscard]] Result<const nlohmann::json*> value(std::string_view key) const;

  // Keys that may be left out: the fallback when missing; a value that is
  // there must have the type (null included).
  [[nodiscard]] Result<bool> boolean_or(std::string_view key, bool fallback) const;
  [[nodiscard]] Result<std::string> string_or(std::string_view key, std::string fallback) const;
  [[nodiscard]] Result<double> number_or(std::string_view key, double fallback) const;
  // A map that may be left out, read as an empty one.
  [[nodiscard]] Result<CommandArgs> object_or_empty(std::string_view key) const;
  // An optional argument: missing or null is nothing.
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;

  // The framework's message for the value under `key` not being `expected`.
  Error wrong_type(std::string_view key, std::string_view expected) const;
  // The framework's message for the value under `key`, with its reason.
  Error invalid(std::string_view key, const std::string& reason) const;

 private:
  CommandArgs(std::string command, const nlohmann::json& args, std::string prefix)
      : command_(std::move(command)), args_(args), prefix_(std::move(prefix)) {}

  const nlohmann::json* lookup(std::string_view key) const;
  Result<const nlohmann::json*> find(std::string_view key) const;
  Result<std::uint64_t> unsigned_value(std::string_view key, std::uint64_t max, std::string_view type) const;

  std::string command_;
  const nlohmann::json& args_;
  std::string prefix_;  // "<outer key>." inside a nested map
};

// Rejects the call with a failed step's message; true when it failed.
template <typename T>
bool reject_failed(const Result<T>& result, Invocation& invocation) {
  if (result) return false;
  invocation.responder.reject(result.error());
  return true;
}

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
