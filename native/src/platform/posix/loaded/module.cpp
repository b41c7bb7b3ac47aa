// The library module's entry: the table of its backends.
#include "platform/posix/loaded/table.h"
#include "platform/sha256.h"

namespace {

using tolvane::platform::Sha256;

// The handle crosses the table as a plain pointer, so each one made here has to come back to
// sha256_free, the function that knows its real type.
void* sha256_new() { return new Sha256(); }
void sha256_update(void* sha, std::span<const char> bytes) {
  static_cast<Sha256*>(sha)->update(bytes);
}
std::string sha256_hex(void* sha) { return static_cast<Sha256*>(sha)->hex(); }
void sha256_free(void* sha) { delete static_cast<Sha256*>(sha); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const tolvane::platform::loaded::Table*
tolvane_loaded_table() {
  namespace platform = tolvane::platform;
  // Filled by position, so the order must follow Table's fields. The loading side compares stamp
  // and size before it calls through the other entries. Being static, the table outlives the call
  // that returns its address.
  static const platform::loaded::Table table{
      platform::loaded::table_stamp,
      sizeof(platform::loaded::Table),
      &platform::http_request,
      &platform::extract_from_zip,
      &platform::digest,
      &platform::rsa_pkcs1_verify,
      &sha256_new,
      &sha256_update,
      &sha256_hex,
      &sha256_free,
  };
  return &table;
}
