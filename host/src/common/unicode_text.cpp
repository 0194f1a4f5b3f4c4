#include "common/unicode_text.h"

namespace velto {
namespace {

// Decodes one code point at `at`; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_one(std::string_view text, std::size_t at, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool for_each_code_point(std::string_view text, const std::function<bool(char32_t)>& visit) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::size_t length = decode_one(text, at, c);
    if (length == 0) return false;
    if (!visit(c)) return true;
    at += length;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  return for_each_code_point(text, [](char32_t) { return true; });
}

std::string_view trim_white_space(std::string_view text) {
  // Find the first and one-past-last code points that are not white space.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::size_t length = decode_one(text, at, c);
    if (length == 0) length = 1;  // an invalid byte is not white space
    if (!is_white_space(c)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace velto
