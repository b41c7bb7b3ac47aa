#pragma once
// What the library module of the download, unpacking and signature backends offers the program
// that loads it. libcurl, libarchive and libcrypto (with the TLS stack behind libcurl) are mapped
// into a process only once it loads the module, on its first install or release check, so a
// window that never installs never carries them.
//
// The module is built from the same sources as the program, so the two share every type; the
// stamp below refuses a module of another build, whose types may differ.
#include <span>
#include <string>

#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/zip.h"

namespace tolvane::platform::loaded {

// Changes whenever the table or any type it passes changes shape.
inline constexpr int table_stamp = 1;

struct Table {
  int stamp;
  std::size_t size;  // sizeof(Table) as the module was built
  decltype(&platform::http_request) http_request;
  decltype(&platform::extract_from_zip) extract_from_zip;
  decltype(&platform::digest) digest;
  decltype(&platform::rsa_pkcs1_verify) rsa_pkcs1_verify;
  // A running SHA-256: made, fed, read as hex, and freed.
  void* (*sha256_new)();
  void (*sha256_update)(void* sha, std::span<const char> bytes);
  std::string (*sha256_hex)(void* sha);
  void (*sha256_free)(void* sha);
};

// The one symbol the module exports.
inline constexpr const char* entry_name = "tolvane_loaded_table";
using Entry = const Table* (*)();

// The module's file name, looked for beside the program and in its resource folder.
inline constexpr const char* module_name = "tolvane-fetch.so";

}  // namespace tolvane::platform::loaded
