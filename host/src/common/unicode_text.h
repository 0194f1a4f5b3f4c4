// Small Unicode helpers over UTF-8 text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velto {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Strips leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Calls `visit` for each code point of valid UTF-8 text until it returns false;
// false when the text is not valid UTF-8.
bool for_each_code_point(std::string_view text, const std::function<bool(char32_t)>& visit);

bool valid_utf8(std::string_view text);

// Bytes decoded as UTF-8 the way the Encoding Standard does it: each
// maximal invalid sequence becomes one U+FFFD; NUL and every other valid
// code point stay as they are.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace velto
