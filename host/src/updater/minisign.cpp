/*
 * Decodes minisign keys and signatures into fixed-size arrays and checks a file against them. Both
 * parsers unwrap the optional outer Base64, split the text into lines, then decode the lines that
 * matter and cut them up by fixed offsets. Verification takes their results, compares key ids,
 * checks the file's signature and finally the one over the trusted comment; success needs all
 * three. Only the parsers start libsodium, so parsing comes before verifying.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <fstream>
#include <optional>
#include <vector>

#include "common/unicode_text.h"

namespace velto::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadChunk = 1 << 20;

// Accepts the standard alphabet with padding and skips no characters, not even line breaks. The
// buffer is as long as the text, which is enough because decoding shrinks it.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early, so the comparison
  // with the text's end is what rejects trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, so its owner must outlive them. Blank lines are kept because
// callers pick lines by index; a final newline adds none: "a\r\nb\n" yields "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A minisign file's own text, or that text in Base64.
std::string file_text(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // Base64 contains neither spaces nor colons, so this prefix settles which form it is before
  // decoding is tried.
  if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
  if (auto decoded = base64_decode(trimmed)) return std::string(decoded->begin(), decoded->end());
  return std::string(trimmed);
}

bool ensure_sodium() {
  // sodium_init returns 1 when the library is already running, which counts as ready; only a
  // negative value is failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  if (!ensure_sodium()) return make_error("libsodium could not start");
  std::string whole = file_text(text);
  std::vector<std::string_view> lines = lines_of(whole);
  std::string_view key_line = lines.size() >= 2 ? lines[1] : (lines.empty() ? std::string_view() : lines[0]);
  auto bytes = base64_decode(trim_white_space(key_line));
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, which gives the copy
  // offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return make_error("the update public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!ensure_sodium()) return make_error("libsodium could not start");
  std::string whole = file_text(text);
  std::vector<std::string_view> lines = lines_of(whole);
  // Expected order: untrusted comment, signature, trusted comment, global signature. Lines after
  // the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("the signature is not a minisign signature file");
  }
  auto signature = base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E') {
    return make_error("the signature line is not a minisign Ed25519 signature");
  }
  MinisignSignature parsed;
  const char kind = static_cast<char>((*signature)[1]);
  if (kind == 'D') {
    parsed.prehashed = true;
  } else if (kind != 'd') {
    return make_error("unknown minisign signature algorithm");
  }
  std::copy(signature->begin() + 2, signature->begin() + 10, parsed.key_id.begin());
  std::copy(signature->begin() + 10, signature->end(), parsed.signature.begin());
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return make_error("the trusted comment's signature is malformed");
  std::copy(global->begin(), global->end(), parsed.global_signature.begin());
  return parsed;
}

Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature, const std::string& path) {
  // The id merely names a key and proves nothing; comparing it first gives a clearer message than
  // a failed signature would.
  if (signature.key_id != key.key_id) return make_error("the installer was signed with another key");
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read the downloaded installer");
  std::vector<unsigned char> buffer(kReadChunk);
  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the full 64-byte digest; another length would yield a different hash and no
    // signature would match.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in) {
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      // The last read is usually short, so gcount and not the buffer size says how much to hash:
      // 2.5 MiB arrives as 1, 1 and 0.5 MiB.
      crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end sets the fail bit as well, so only bad() separates a read error from a
    // normal finish.
    if (in.bad()) return make_error("cannot read the downloaded installer");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    valid = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.public_key.data()) == 0;
  } else {
    // The legacy form signs the file's bytes themselves and the call needs them in one piece, so
    // memory use grows with the file; the prehashed branch holds one chunk.
    std::vector<unsigned char> whole;
    while (in) {
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + in.gcount());
    }
    if (in.bad()) return make_error("cannot read the downloaded installer");
    valid =
        crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.public_key.data()) == 0;
  }
  if (!valid) return make_error("the installer's signature does not match");
  // The global signature covers the 64 signature bytes followed by the comment without its
  // "trusted comment: " prefix, tying that comment to this very signature.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the signature's trusted comment was changed");
  }
  return {};
}

}  // namespace velto::updater
