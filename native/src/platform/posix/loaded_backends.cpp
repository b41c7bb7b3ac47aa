// The download, unpacking and signature backends, reached through their library module: it is
// loaded on the first call and stays loaded. See loaded/table.h for why.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/posix/loaded/table.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/zip.h"

namespace tolvane::platform {

namespace {

struct Module {
  const loaded::Table* table = nullptr;
  std::string error;  // why there is no table
};

// Beside the program (a build) first, then in its resource folder (an installed program). Only
// those two: the module runs with the program's rights, so it is never searched for.
std::vector<std::filesystem::path> module_places() {
  std::vector<std::filesystem::path> places;
  if (auto exe = executable_path()) places.push_back(exe->parent_path() / loaded::module_name);
  if (auto resources = resource_dir()) places.push_back(*resources / loaded::module_name);
  return places;
}

Module load() {
  std::string tried;
  for (const auto& place : module_places()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(place, ec)) continue;
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      tried = why ? why : place.string();
      continue;
    }
    auto entry = reinterpret_cast<loaded::Entry>(dlsym(handle, loaded::entry_name));
    const loaded::Table* table = entry ? entry() : nullptr;
    if (!table || table->stamp != loaded::table_stamp || table->size != sizeof(loaded::Table)) {
      // Another build's module: its types may differ from this program's.
      dlclose(handle);
      tried = place.string() + " belongs to another build of Tolvane";
      continue;
    }
    return {table, {}};
  }
  if (tried.empty()) tried = std::string(loaded::module_name) + " is missing";
  return {nullptr, "Tolvane's download library could not be loaded (" + tried +
                       "); reinstalling Tolvane should bring it back."};
}

const Module& module() {
  static const Module once = load();
  return once;
}

}  // namespace

std::expected<HttpResponse, std::string> http_request(std::string_view url,
                                                      const HttpBodySink& body,
                                                      const HttpHeadSink& head) {
  const Module& m = module();
  if (!m.table) return std::unexpected(m.error);
  return m.table->http_request(url, body, head);
}

std::expected<void, std::string> extract_from_zip(const std::filesystem::path& zip,
                                                  std::span<const ZipPick> picks) {
  const Module& m = module();
  if (!m.table) return std::unexpected(m.error);
  return m.table->extract_from_zip(zip, picks);
}

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm,
                                 std::span<const std::string_view> pieces) {
  // An empty digest matches no signature: without the module nothing verifies.
  const Module& m = module();
  return m.table ? m.table->digest(algorithm, pieces) : std::vector<std::uint8_t>{};
}

std::expected<bool, std::string> rsa_pkcs1_verify(DigestAlgorithm algorithm,
                                                  std::span<const std::uint8_t> modulus,
                                                  std::span<const std::uint8_t> exponent,
                                                  std::span<const std::uint8_t> digest,
                                                  std::span<const std::uint8_t> signature) {
  const Module& m = module();
  if (!m.table) return std::unexpected(m.error);
  return m.table->rsa_pkcs1_verify(algorithm, modulus, exponent, digest, signature);
}

// The running digest lives in the module; without it the hex is empty and matches no published
// checksum, so nothing unverified is ever taken.
struct Sha256::Impl {
  void* sha = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (const Module& m = module(); m.table) impl_->sha = m.table->sha256_new();
}

Sha256::~Sha256() {
  if (impl_->sha) module().table->sha256_free(impl_->sha);
}

void Sha256::update(std::span<const char> bytes) {
  if (impl_->sha) module().table->sha256_update(impl_->sha, bytes);
}

std::string Sha256::hex() { return impl_->sha ? module().table->sha256_hex(impl_->sha) : ""; }

}  // namespace tolvane::platform
