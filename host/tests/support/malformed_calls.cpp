/*
 * Builds a table of bad command calls by crossing a list of arguments with one sample value per
 * JSON type. For each argument it skips the samples that fit, puts the others into otherwise
 * correct args and composes the exact error text expected. Required arguments get one more call
 * with the key removed. The type names in the table serve both to pick the samples and to word the
 * message, so they must match the decoder's wording.
 */
#include "support/malformed_calls.h"

#include <cstdint>
#include <optional>

namespace velto::test {
namespace {

// Every argument a framework command reads, with the type it must have.
struct FrameworkArgument {
  std::string command;
  nlohmann::json base;  // the other arguments, all right
  std::vector<std::string> path;
  std::string expected;
  bool required;
};

const std::vector<FrameworkArgument>& framework_arguments() {
  static const std::vector<FrameworkArgument> arguments = [] {
    const nlohmann::json none = nlohmann::json::object();
    std::vector<FrameworkArgument> list = {
        {"plugin:event|listen", none, {"event"}, "a string", true},
        {"plugin:event|unlisten", none, {"eventId"}, "u64", true},
        {"plugin:event|emit", none, {"event"}, "a string", true},
        {"plugin:event|emit_to", {{"event", "e"}}, {"target"}, "a string or a map", true},
        {"plugin:event|emit_to", {{"event", "e"}, {"target", none}}, {"target", "label"}, "a string", true},
        {"plugin:event|emit_to", {{"target", "main"}}, {"event"}, "a string", true},
        {"plugin:webview|create_webview_window", none, {"options"}, "a map", false},
        {"plugin:window|set_title", none, {"value"}, "a string", true},
        {"plugin:window|set_title", {{"value", "t"}}, {"label"}, "a string", false},
    };
    // Carries a valid label, so that the option under test is the only thing wrong with the call.
    const nlohmann::json popout = {{"options", {{"label", "popout-typed"}}}};
    for (const char* key : {"label", "url", "title"}) {
      list.push_back({"plugin:webview|create_webview_window", popout, {"options", key}, "a string", false});
    }
    for (const char* key : {"width", "height"}) {
      list.push_back({"plugin:webview|create_webview_window", popout, {"options", key}, "f64", false});
    }
    for (const char* key : {"center", "visible"}) {
      list.push_back({"plugin:webview|create_webview_window", popout, {"options", key}, "a boolean", false});
    }
    // set_title is not in this loop because it also needs a value; its label has its own row
    // above.
    for (const char* command : {"show", "set_focus", "unminimize", "close", "destroy", "is_visible", "title"}) {
      list.push_back({std::string("plugin:window|") + command, none, {"label"}, "a string", false});
    }
    return list;
  }();
  return arguments;
}

// A value of each JSON type, as the decoder describes it.
struct WrongValue {
  nlohmann::json value;
  std::string described;
};

const std::vector<WrongValue>& json_values() {
  static const std::vector<WrongValue> values = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {1.5, "floating point `1.5`"},
      {"x", "string \"x\""},
      {nlohmann::json::array({1}), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  return values;
}

// Matches the literal wording used in the table. A new wording needs its own branch here, or it
// falls through to the last line and counts as "a string or a map".
bool has_expected_type(const nlohmann::json& value, const std::string& expected) {
  if (expected == "a string") return value.is_string();
  if (expected == "a boolean") return value.is_boolean();
  if (expected == "f64") return value.is_number();
  // Of the samples only 5 passes: 1.5 is a number but no integer.
  if (expected == "u64") return value.is_number_integer() && value.get<std::int64_t>() >= 0;
  if (expected == "a map") return value.is_object();
  return value.is_string() || value.is_object();  // a string or a map
}

std::string joined(const std::vector<std::string>& path) {
  std::string key;
  for (const std::string& part : path) key += (key.empty() ? "" : ".") + part;
  return key;
}

// Works on its own copy of the args, so the table's base stays intact. The path must not be empty:
// all parts but the last are walked down, and the last is set, or erased when there is no value.
// Erasing a key the base never had changes nothing.
nlohmann::json with_value(nlohmann::json args, const std::vector<std::string>& path,
                          const std::optional<nlohmann::json>& value) {
  nlohmann::json* at = &args;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) at = &(*at)[path[i]];
  if (value) {
    (*at)[path.back()] = *value;
  } else {
    at->erase(path.back());
  }
  return args;
}

}  // namespace

std::vector<MalformedCall> wrong_type_framework_calls() {
  std::vector<MalformedCall> calls;
  for (const FrameworkArgument& argument : framework_arguments()) {
    const std::string key = joined(argument.path);
    const std::string head = "invalid args `" + key + "` for command `" + argument.command + "`: ";
    for (const WrongValue& wrong : json_values()) {
      if (has_expected_type(wrong.value, argument.expected)) continue;
      // With path target, label and the sample 5, emit_to gets {"event":"e","target":{"label":5}}
      // and the message ends in "invalid type: integer `5`, expected a string".
      calls.push_back({argument.command, with_value(argument.base, argument.path, wrong.value),
                       head + "invalid type: " + wrong.described + ", expected " + argument.expected});
    }
    if (argument.required) {
      // Optional arguments get no such call; for them only wrong types are errors, null included.
      calls.push_back({argument.command, with_value(argument.base, argument.path, std::nullopt),
                       head + "command " + argument.command + " missing required key " + key});
    }
  }
  return calls;
}

}  // namespace velto::test
