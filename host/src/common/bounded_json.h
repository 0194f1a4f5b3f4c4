// JSON from outside the host, parsed with a bound on its nesting: a value
// nested deeper than the bound is refused while parsing, so no recursive
// copy, comparison or dump of it can overflow a thread's stack later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto {

// The framework's own decoder refuses the same depth.
inline constexpr int kMaxJsonDepth = 128;

// A member that an object of the text names more than once; the parsed value
// keeps only its last value, so callers that must not guess refuse it.
struct RepeatedMember {
  std::vector<std::string> path;  // the keys of the objects around it, outermost first
  std::string key;
};

struct BoundedJson {
  enum class Fault { None, Syntax, TooDeep };
  nlohmann::json value;  // discarded unless fault is None
  Fault fault = Fault::None;
  std::vector<RepeatedMember> repeated;  // in the order they were read
};

BoundedJson parse_bounded_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace velto
