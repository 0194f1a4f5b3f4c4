// JSON from outside the host, parsed with a bound on its nesting: a value
// nested deeper than the bound is refused while parsing, so no recursive
// copy, comparison or dump of it can overflow a thread's stack later.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velto {

// The framework's own decoder refuses the same depth.
inline constexpr int kMaxJsonDepth = 128;

struct BoundedJson {
  enum class Fault { None, Syntax, TooDeep };
  nlohmann::json value;  // discarded unless fault is None
  Fault fault = Fault::None;
};

BoundedJson parse_bounded_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace velto
