// minisign signatures checked with libsodium: the public key, the signature
// file (prehashed "ED" or legacy "Ed"), its trusted comment and the global
// signature over both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velto::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 of a public-key file (untrusted comment, key line), or the key line.
[[nodiscard]] Result<MinisignKey> parse_minisign_key(std::string_view text);

// The text of a .minisig file, or its Base64.
[[nodiscard]] Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a signature of the file at `path` as it is on disk now.
[[nodiscard]] Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::string& path);

}  // namespace velto::updater
