#include "common/bounded_json.h"

namespace velto {

BoundedJson parse_bounded_json(std::string_view text, int max_depth) {
  using Event = nlohmann::json::parse_event_t;
  bool too_deep = false;
  // `depth` counts the containers around the one that starts.
  auto bound = [&](int depth, Event event, nlohmann::json&) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth) too_deep = true;
    return !too_deep;
  };
  BoundedJson parsed;
  parsed.value = nlohmann::json::parse(text, bound, false);
  if (too_deep) {
    parsed.value = nlohmann::json(nlohmann::json::value_t::discarded);
    parsed.fault = BoundedJson::Fault::TooDeep;
  } else if (parsed.value.is_discarded()) {
    parsed.fault = BoundedJson::Fault::Syntax;
  }
  return parsed;
}

}  // namespace velto
