/*
 * Reads UTF-8 in two ways. A strict decoder takes one code point at a time and serves validation,
 * iteration and trimming, while the lossy conversion runs its own byte-by-byte state machine so
 * that it can tell where an invalid sequence ends.
 */
#include "common/unicode_text.h"

namespace velto {
namespace {

// Decodes one code point at `at`; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_one(std::string_view text, std::size_t at, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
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
    // An early stop by the visitor counts as success, and the text behind it has not been checked.
    if (!visit(c)) return true;
    at += length;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  return for_each_code_point(text, [](char32_t) { return true; });
}

std::string decode_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;  // of the sequence being read
  std::size_t needed = 0, seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it to shut out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += kReplacement;
      }
      continue;
    }
    // E2 82 41 gives one U+FFFD for the first two bytes, and then 41 is read afresh as "A".
    if (byte < lower || byte > upper) {
      // The sequence ends before this byte, which is read again on its own.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      continue;
    }
    // The narrowed range applies only to the byte right after the lead.
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(bytes.substr(start, i - start));
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence gets a single replacement for the whole unfinished part.
  if (needed != 0) out += kReplacement;
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // Find the first and one-past-last code points that are not white space.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::size_t length = decode_one(text, at, c);
    // decode_one leaves c at 0 when it fails, so the byte counts as content below and is kept.
    if (length == 0) length = 1;  // an invalid byte is not white space
    if (!is_white_space(c)) {
      // The text's size stands for "nothing found yet"; if it is still there after the loop, the
      // text was all white space or empty.
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace velto
