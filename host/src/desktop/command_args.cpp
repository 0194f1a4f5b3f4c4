/*
 * Reads typed values out of a command's JSON arguments and turns each mismatch into an error
 * naming the command and the full key path. Required readers go through find, which reports a
 * missing key, and check the JSON type before converting. The fallback readers test for the key
 * first, so a key that is present but wrong is still an error. Nested records come back as another
 * CommandArgs with a longer prefix.
 */
#include "desktop/command_args.h"

namespace velto::desktop {
namespace {

// How the decoder names what it found instead.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // Text that is not valid UTF-8 gets replacement characters here; dump's default handler
      // would throw while the error is being built.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// A 5 where text is wanted gives "invalid type: integer `5`, expected a string".
std::string describe_wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

Error CommandArgs::invalid(std::string_view key, const std::string& reason) const {
  return make_error("invalid args `" + prefix_ + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

Error CommandArgs::wrong_type(std::string_view key, std::string_view expected) const {
  const nlohmann::json* found = lookup(key);
  return invalid(key, found != nullptr ? describe_wrong_type(*found, expected) : "expected " + std::string(expected));
}

// Arguments that are not an object read as having no keys. A key whose value is null does count as
// present.
const nlohmann::json* CommandArgs::lookup(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

bool CommandArgs::contains(std::string_view key) const { return lookup(key) != nullptr; }

Result<const nlohmann::json*> CommandArgs::find(std::string_view key) const {
  const nlohmann::json* found = lookup(key);
  if (found == nullptr) {
    // With prefix `rect.` and key `x`, the message names `rect.x`.
    std::string full = prefix_ + std::string(key);
    return invalid(key, "command " + command_ + " missing required key " + full);
  }
  return found;
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_boolean()) return wrong_type(key, "a boolean");
  return found.value()->get<bool>();
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_string()) return wrong_type(key, "a string");
  return found.value()->get<std::string>();
}

Result<double> CommandArgs::number(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  // Integers pass too and are converted to double, so those beyond 2^53 may be rounded.
  if (!found.value()->is_number()) return wrong_type(key, "f64");
  return found.value()->get<double>();
}

Result<std::uint64_t> CommandArgs::unsigned_value(std::string_view key, std::uint64_t max,
                                                  std::string_view type) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  const nlohmann::json& value = *found.value();
  // Must come before the is_number_integer test, which is also true for unsigned values. The JSON
  // parser stores non-negative integers as unsigned, so a parsed -1 falls to the second branch as
  // an invalid value, while 3.0 is a float and ends as a wrong type.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max)
      return invalid(key, "invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
    return number;
  }
  if (value.is_number_integer()) {
    return invalid(key, "invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
  }
  return wrong_type(key, type);
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const { return unsigned_value(key, UINT64_MAX, "u64"); }

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
  // The maximum makes the cast below lossless: 4294967295 passes and 4294967296 is refused.
  auto value = unsigned_value(key, UINT32_MAX, "u32");
  if (!value) return std::move(value).take_error();
  return static_cast<std::uint32_t>(value.value());
}

Result<CommandArgs> CommandArgs::object(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_object()) return wrong_type(key, "a map");
  return CommandArgs(command_, *found.value(), prefix_ + std::string(key) + ".");
}

Result<const nlohmann::json*> CommandArgs::value(std::string_view key) const { return find(key); }

Result<bool> CommandArgs::boolean_or(std::string_view key, bool fallback) const {
  // The fallback covers an absent key only; an explicit null reaches boolean() and fails as a
  // wrong type.
  return contains(key) ? boolean(key) : Result<bool>(fallback);
}

Result<std::string> CommandArgs::string_or(std::string_view key, std::string fallback) const {
  return contains(key) ? string(key) : Result<std::string>(std::move(fallback));
}

Result<double> CommandArgs::number_or(std::string_view key, double fallback) const {
  return contains(key) ? number(key) : Result<double>(fallback);
}

Result<CommandArgs> CommandArgs::object_or_empty(std::string_view key) const {
  // Static, so it outlasts the call that hands out a CommandArgs built on it. Required reads on
  // that result fail as missing, with the nested path in the message.
  static const nlohmann::json empty = nlohmann::json::object();
  if (contains(key)) return object(key);
  return CommandArgs(command_, empty, prefix_ + std::string(key) + ".");
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  const nlohmann::json* found = lookup(key);
  // Unlike string_or, null is treated the same as an absent key; an empty string is still a value.
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return wrong_type(key, "a string");
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace velto::desktop
