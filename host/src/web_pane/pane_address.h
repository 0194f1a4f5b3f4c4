// Which addresses a web pane may show: public http(s) pages only, never our
// own schemes, loopback, private networks or local names.
#pragma once

#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace velto::web_pane {

inline constexpr const char* kInvalidAddressCharacters = "Invalid characters in web pane address";
inline constexpr const char* kNotPublicAddress = "Expected a public HTTP(S) URL";

bool is_reserved_ipv4(unsigned char a, unsigned char b, unsigned char c);

// http or https, no credentials, and a host that is a public name or address.
bool is_public_web_address(const Url& url);

// The text exactly as received: no backslash or control character, then an
// absolute URL that is public.
[[nodiscard]] Result<Url> check_web_pane_address(std::string_view text);

// is_public_web_address for an address a page navigates to (no character rules).
bool is_public_web_address_text(std::string_view text);

}  // namespace velto::web_pane
