// The resources built into the executables: version information, the icon group and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "executables.h"
#include "platform/process.h"

namespace tolvane {
namespace {

// A path such as "/b/app.exe" becomes "Z:/b/app.exe", while one that doesn't start with a slash is
// converted as it stands.
std::filesystem::path built(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;  // the build machine's root under Wine
  return platform::path_from_utf8(path);
}

#pragma pack(push, 2)
// Packing to 2 bytes keeps this at 14 bytes, the step between entries in the resource. Default
// alignment would pad it to 16, and every entry after the first would be read from the wrong
// place.
struct IconDirEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
struct IconDir {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

class Resources : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    path_ = built(GetParam());
    // Mapped as data, so none of the executable's code runs and only its resources can be read.
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << platform::path_to_utf8(path_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when the assertion in SetUp fails, and the handle is null
    // then.
    if (module_) FreeLibrary(module_);
  }
  // Gives an empty view when the resource isn't found. Otherwise the view points into the mapped
  // module, with no copy made, so it must not be used after TearDown.
  std::string_view resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }
  std::string version_string(const std::vector<BYTE>& info, const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // The key is language and code page in hex: 0000 is neutral and 04b0 is 1200, the same pair
    // that VersionInformation expects in the translation table.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      return "<missing>";
    // The reported length counts the closing null, which is dropped here. A length of 0 stays 0
    // instead of wrapping around.
    return platform::path_to_utf8(std::wstring(value, length ? length - 1 : 0));
  }

  std::filesystem::path path_;
  HMODULE module_ = nullptr;
};

TEST_P(Resources, VersionInformation) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor one, so 0x00010000 reads as 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are exactly one pair of WORDs, so a second translation would fail here.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 1200);    // Unicode

  EXPECT_EQ(version_string(info, L"FileDescription"), "Tolvane");
  EXPECT_EQ(version_string(info, L"ProductName"), "Tolvane");
  EXPECT_EQ(version_string(info, L"FileVersion"), "1.0.0");
  EXPECT_EQ(version_string(info, L"ProductVersion"), "1.0.0");
  EXPECT_EQ(version_string(info, L"CompanyName"), "Tolvane Labs");
}

TEST_P(Resources, OneIconGroupOfSixPngImages) {
  const auto group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), sizeof(IconDir));
  IconDir dir{};
  // Copied out because the bytes behind the view carry no promise of alignment for the struct.
  std::memcpy(&dir, group.data(), sizeof dir);
  ASSERT_EQ(dir.count, 6);
  // With six images this is 6 + 6 * 14 = 90 bytes. It also keeps the reads in the loop below
  // within the resource.
  ASSERT_EQ(group.size(), sizeof(IconDir) + dir.count * sizeof(IconDirEntry));
  std::vector<int> sizes;
  for (int i = 0; i < dir.count; ++i) {
    IconDirEntry entry{};
    std::memcpy(&entry, group.data() + sizeof(IconDir) + i * sizeof(IconDirEntry), sizeof entry);
    // One byte can't hold 256, so the icon format stores that width as 0.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    EXPECT_EQ(entry.bit_count, 32);
    // The group holds only descriptions; each image is a resource of its own, found by the id in
    // its entry.
    const auto image = resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << sizes.back();
  }
  // Sorted so that the order of images within the group doesn't matter.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_P(Resources, ManifestAsksForCommonControlsAndPerMonitorDpi) {
  const std::string manifest(resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  // No closing bracket is matched, so a list of modes that begins with PerMonitorV2 passes too.
  EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
}

// Runs each test above once for every path in the list, which arrives in SetUp as GetParam().
INSTANTIATE_TEST_SUITE_P(Executables, Resources, ::testing::Values(TOLVANE_EXECUTABLES));

}  // namespace
}  // namespace tolvane
