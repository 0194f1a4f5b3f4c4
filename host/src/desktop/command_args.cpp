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
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

Error CommandArgs::invalid(std::string_view key, const std::string& reason) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

Result<const nlohmann::json*> CommandArgs::find(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return &*found;
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_boolean()) return invalid(key, wrong_type(*found.value(), "a boolean"));
  return found.value()->get<bool>();
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_string()) return invalid(key, wrong_type(*found.value(), "a string"));
  return found.value()->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return invalid(key, wrong_type(*found, "a string"));
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::uint64_t> CommandArgs::unsigned_value(std::string_view key, std::uint64_t max,
                                                  std::string_view type) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  const nlohmann::json& value = *found.value();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max)
      return invalid(key, "invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
    return number;
  }
  if (value.is_number_integer()) {
    return invalid(key, "invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
  }
  return invalid(key, wrong_type(value, type));
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const { return unsigned_value(key, UINT64_MAX, "u64"); }

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
  auto value = unsigned_value(key, UINT32_MAX, "u32");
  if (!value) return std::move(value).take_error();
  return static_cast<std::uint32_t>(value.value());
}

Result<nlohmann::json> CommandArgs::object(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  if (!found.value()->is_object()) return invalid(key, wrong_type(*found.value(), "a map"));
  return *found.value();
}

Result<nlohmann::json> CommandArgs::value(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  return *found.value();
}

}  // namespace velto::desktop
