// Build-time generator: compresses every file of the front end's build output
// with Brotli into one blob and writes the C++ table that indexes it, with the
// SHA-256 hashes of the script files and of each page's inline blocks.
//
//   embed_assets <dist-dir> <out.cpp> <out.bin>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/content_type.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = 9;
constexpr int kBrotliWindow = 22;

struct File {
  std::string path;  // "/assets/index-abc.js"
  std::string bytes;
  std::string compressed;
  std::size_t offset = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& bytes, std::string_view path) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  if (bound == 0) bound = bytes.size() + 1024;
  std::string out(bound, '\0');
  std::size_t out_size = out.size();
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (path.ends_with(".woff2") || path.ends_with(".woff") || path.ends_with(".ttf")) mode = BROTLI_MODE_FONT;
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, mode, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed for " + std::string(path));
  }
  out.resize(out_size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Contents of inline <tag> blocks; a <script> with a src attribute is external.
std::vector<std::string> inline_blocks(const std::string& html, const std::string& tag) {
  std::vector<std::string> blocks;
  const std::string folded = lower(html);
  const std::string open = "<" + tag;
  const std::string close = "</" + tag;
  std::size_t at = 0;
  while ((at = folded.find(open, at)) != std::string::npos) {
    char after = at + open.size() < folded.size() ? folded[at + open.size()] : '\0';
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') {
      at += open.size();
      continue;
    }
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string attributes = folded.substr(at + open.size(), tag_end - at - open.size());
    std::size_t body_end = folded.find(close, tag_end);
    if (body_end == std::string::npos) break;
    bool external = tag == "script" && attributes.find("src=") != std::string::npos;
    if (!external) blocks.push_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    at = body_end + close.size();
  }
  return blocks;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string hash_list(const std::string& name, const std::vector<std::string>& hashes) {
  std::string out = "constexpr std::string_view " + name + "[] = {";
  for (const std::string& hash : hashes) out += cpp_string(hash) + ", ";
  if (hashes.empty()) out += "\"\"";
  return out + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <dist-dir> <out.cpp> <out.bin>\n";
    return 2;
  }
  try {
    const fs::path dist = fs::canonical(argv[1]);
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);
    if (out_bin.string().find_first_of("\"\\\n") != std::string::npos) {
      throw std::runtime_error("blob path must not contain quotes, backslashes or line breaks");
    }

    std::vector<File> files;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (!item.is_regular_file()) continue;
      File file;
      file.path = "/" + fs::relative(item.path(), dist).generic_string();
      file.bytes = read_file(item.path());
      files.push_back(std::move(file));
    }
    if (files.empty()) throw std::runtime_error("no files in " + dist.string());
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

    std::string blob;
    for (File& file : files) {
      file.compressed = compress(file.bytes, file.path);
      while (blob.size() % 16 != 0) blob.push_back('\0');
      file.offset = blob.size();
      blob += file.compressed;
    }
    {
      std::ofstream out(out_bin, std::ios::binary | std::ios::trunc);
      out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
      if (!out) throw std::runtime_error("cannot write " + out_bin.string());
    }

    std::size_t slot_count = 1;
    while (slot_count < files.size() * 2) slot_count *= 2;
    std::vector<std::uint32_t> slots(slot_count, 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::size_t slot = static_cast<std::size_t>(velto::config::asset_path_hash(files[i].path)) & (slot_count - 1);
      while (slots[slot] != 0) slot = (slot + 1) & (slot_count - 1);
      slots[slot] = static_cast<std::uint32_t>(i + 1);
    }

    std::vector<std::string> script_hashes;
    for (const File& file : files) {
      if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) script_hashes.push_back(sha256_source(file.bytes));
    }

    std::ostringstream cpp;
    cpp << "// Generated by embed_assets from the front end's build output. Do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n#include \"config/asset_table.h\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.global velto_asset_blob\\nvelto_asset_blob:\\n.incbin \\\""
        << out_bin.string() << "\\\"\\n.previous\\n\");\n"
        << "extern \"C\" const std::uint8_t velto_asset_blob[];\n\n"
        << "namespace velto::config {\nnamespace {\n\n"
        << "const AssetEntry kEntries[] = {\n";
    for (const File& file : files) {
      cpp << "    {" << cpp_string(file.path) << ", "
          << cpp_string(velto::config::content_type_for(
                 file.path, reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()))
          << ", velto_asset_blob + " << file.offset << ", " << file.compressed.size() << ", " << file.bytes.size()
          << "},\n";
    }
    cpp << "};\n\nconstexpr std::uint32_t kSlots[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i) cpp << (i % 16 == 0 ? "\n    " : "") << slots[i] << ",";
    cpp << "\n};\n\n" << hash_list("kScriptHashes", script_hashes);

    std::string pages = "const PageHashes kPages[] = {\n";
    int page_index = 0;
    for (const File& file : files) {
      if (!file.path.ends_with(".html")) continue;
      std::vector<std::string> scripts, styles;
      for (const std::string& block : inline_blocks(file.bytes, "script")) scripts.push_back(sha256_source(block));
      for (const std::string& block : inline_blocks(file.bytes, "style")) styles.push_back(sha256_source(block));
      std::string suffix = std::to_string(page_index++);
      cpp << hash_list("kPageScripts" + suffix, scripts) << hash_list("kPageStyles" + suffix, styles);
      pages += "    {" + cpp_string(file.path) + ", {kPageScripts" + suffix + ", " + std::to_string(scripts.size()) +
               "}, {kPageStyles" + suffix + ", " + std::to_string(styles.size()) + "}},\n";
    }
    if (page_index == 0) pages += "    {\"\", {}, {}},\n";
    cpp << pages << "};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_assets() {\n"
        << "  static const AssetTable table{kEntries, kSlots, {kScriptHashes, " << script_hashes.size()
        << "}, {kPages, " << page_index << "}};\n  return table;\n}\n\n}  // namespace velto::config\n";

    std::ofstream out(out_cpp, std::ios::trunc);
    out << cpp.str();
    if (!out) throw std::runtime_error("cannot write " + out_cpp.string());
    std::cout << "embedded " << files.size() << " files, " << blob.size() << " compressed bytes, "
              << script_hashes.size() << " script hashes\n";
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
