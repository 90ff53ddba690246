// Ed25519 signatures of downloaded archives, checked with libsodium against
// the public key of the application's information keys.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrin::updater {

using PublicKey = std::array<std::uint8_t, 32>;

// Standard base64 with padding; nullopt for anything else (white space,
// the URL-safe alphabet, a missing pad).
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// The key when `text` is base64 of exactly 32 bytes.
std::optional<PublicKey> decodePublicKey(std::string_view text);

// True when `signatureBase64` is base64 of a 64-byte Ed25519 signature of
// the whole file made with the private half of `key`. Throws
// std::filesystem::filesystem_error when the file can not be read.
bool verifyFileSignature(const std::filesystem::path& file, std::string_view signatureBase64, const PublicKey& key);

}  // namespace tovrin::updater
