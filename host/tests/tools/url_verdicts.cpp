// The host's verdicts on addresses, for the generator that compares them with
// Node's URL (tests/url_fuzz.mjs): reads a JSON array of texts on standard
// input and writes, for each, what the host's parser, deep-link check and
// open_external_url make of it, and whether the streamer takes it as an upstream.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/url.h"
#include "lib/links.h"
#include "local_streamer/upstream_checks.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json texts = nlohmann::json::parse(input, nullptr, false);
  if (!texts.is_array()) {
    std::cerr << "url_verdicts: expected a JSON array of strings on standard input\n";
    return 2;
  }
  nlohmann::json verdicts = nlohmann::json::array();
  for (const nlohmann::json& item : texts) {
    const std::string text = item.is_string() ? item.get<std::string>() : std::string();
    std::optional<velto::Url> url = velto::parse_url(text);
    velto::Result<std::string> external = velto::lib::check_external_url(text);
    velto::Result<void> upstream = velto::local_streamer::check_upstream_url(text);
    verdicts.push_back({
        {"href", url ? nlohmann::json(url->href()) : nlohmann::json()},
        {"deepLink", velto::lib::parse_deep_link(text)},
        {"external",
         external ? nlohmann::json{{"opens", external.value()}} : nlohmann::json{{"error", external.error()}}},
        {"upstream", upstream ? nlohmann::json() : nlohmann::json(upstream.error())},
    });
  }
  std::cout << verdicts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
