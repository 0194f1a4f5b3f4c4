/*
 * Parses JSON while a callback watches each container and key, which yields both the depth check
 * and the list of repeated keys. The callback mirrors the open containers on its own stack, and
 * the flags it sets decide the fault after the parse.
 */
#include "common/bounded_json.h"

#include <set>

namespace velto {

BoundedJson parse_bounded_json(std::string_view text, int max_depth) {
  using Event = nlohmann::json::parse_event_t;
  struct Container {
    bool object = false;
    std::set<std::string, std::less<>> keys;
    std::string current;  // the key whose value is being read
  };
  bool too_deep = false;
  std::vector<Container> open;
  std::vector<RepeatedMember> repeated;
  // `depth` counts the containers around the one that starts.
  auto bound = [&](int depth, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // With a bound of 1, "[1]" passes at depth 0 and "[[1]]" fails at its inner array.
        if (depth >= max_depth) too_deep = true;
        open.push_back(Container{event == Event::object_start, {}, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key:
        if (!open.empty() && parsed.is_string()) {
          Container& here = open.back();
          here.current = parsed.get<std::string>();
          if (!here.keys.insert(here.current).second) {
            RepeatedMember member{{}, here.current};
            // The innermost container is left out, and arrays add nothing: {"a":{"b":1,"b":2}}
            // reports path "a" and key "b".
            for (std::size_t i = 0; i + 1 < open.size(); ++i) {
              if (open[i].object) member.path.push_back(open[i].current);
            }
            repeated.push_back(std::move(member));
          }
        }
        break;
      case Event::value:
        break;
    }
    return !too_deep;
  };
  BoundedJson parsed;
  parsed.value = nlohmann::json::parse(text, bound, false);
  // Tested first, because rejected events drop values and can leave a partial result that does not
  // count as discarded.
  if (too_deep) {
    parsed.value = nlohmann::json(nlohmann::json::value_t::discarded);
    parsed.fault = BoundedJson::Fault::TooDeep;
  } else if (parsed.value.is_discarded()) {
    parsed.fault = BoundedJson::Fault::Syntax;
  } else {
    parsed.repeated = std::move(repeated);
  }
  return parsed;
}

}  // namespace velto
