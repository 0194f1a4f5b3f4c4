// Content types of the embedded files, chosen once at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velto::config {

// From the extension first; files without a known extension are sniffed
// (PNG, JPEG, GIF, WebP, WebAssembly, PDF, UTF-8 text), else octet-stream.
std::string_view content_type_for(std::string_view path, const std::uint8_t* bytes, std::size_t size);

}  // namespace velto::config
