#pragma once
// Whether a release's checksum list is the one its project signed. yt-dlp signs SHA2-256SUMS with
// SHA2-256SUMS.sig, a detached OpenPGP signature by its release key, which is pinned in the
// program; deno and ffmpeg's builds publish no signature, so their checksums are all there is.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "engine/install/rules.h"
#include "engine/install/openpgp.h"

namespace tolvane::engine {

inline constexpr std::string_view ytdlp_key_fingerprint =
    "AC0C BBE6 848D 6A87 3464 AF4E 57CF 6593 3B5A 7581";

// yt-dlp's release key, armoured, as pinned.
extern const std::string_view ytdlp_public_key;

struct SigningKey {
  openpgp::PublicKey key;
  std::string name;  // for messages: whose key it is, and its fingerprint
};

// Whether a key of one's own (TOLVANE_YTDLP_KEY) may stand in for the pinned one when releases
// come from base: only for a release server on this computer, 127.0.0.1.
bool own_key_allowed(std::string_view base);

// The key yt-dlp's checksums must be signed with when releases come from base: the pinned key, or
// the key file TOLVANE_YTDLP_KEY names where own_key_allowed; elsewhere that variable is ignored
// with one line on standard error.
std::expected<SigningKey, std::string> ytdlp_signing_key(std::string_view base);

// Checks that signature (the file signature_name) is a valid signature of document (the file
// document_name, exactly these bytes) by key; the error says why not.
std::expected<void, std::string> verify_detached(const SigningKey& key, std::string_view document,
                                                 std::string_view document_name,
                                                 std::string_view signature,
                                                 std::string_view signature_name);

// For an asset whose project signs its checksum list (asset.signature): fetches the signature
// from the release tagged tag and checks the list's exact bytes against it. Nothing to do for the
// others.
std::expected<void, std::string> verify_checksums(std::string_view base, const EngineAsset& asset,
                                                  std::string_view tag, std::string_view checksums,
                                                  const std::atomic<bool>& cancel);

}  // namespace tolvane::engine
