// ROM images and files for the core's tests, and a fresh folder for each.
#ifndef VAMU_TESTS_CORE_FIXTURE_H
#define VAMU_TESTS_CORE_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "vamu/rom_trim.h"
#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace fixture {

using namespace vamu;

using Bytes = vamu::test::Bytes;

inline void PutUsedRomSize(Bytes& image, std::uint32_t used) {
  vamu::test::PutLe32(&image[kUsedRomSizeOffset], used);
}

// An image of `size` bytes: a header naming `used` as the used ROM size,
// content bytes (never filler) up to `used`, then `filler`.
inline Bytes MakeImage(std::size_t size, std::uint32_t used, unsigned char filler = 0xFF) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = used;
  spec.filler = filler;
  return vamu::test::Build(spec);
}

// The options of a trim that may replace an existing output, as the dialog's.
inline TrimOptions Replacing() {
  TrimOptions options;
  options.replaceExisting = true;
  return options;
}

using vamu::test::ReadFile;
using vamu::test::WriteFile;

inline bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

inline Bytes Prefix(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// A folder of this test process's own under the system's temporary folder,
// so that test runs of several build trees at once never meet. Ends in a
// separator.
inline std::string ScratchRoot() {
  // Made on first use, removed with everything in it when the process ends.
  struct Root {
    std::filesystem::path path;
    Root() {
#ifdef _WIN32
      const long pid = static_cast<long>(_getpid());
#else
      const long pid = static_cast<long>(getpid());
#endif
      path = std::filesystem::path(testing::TempDir()) / ("vamu-core-" + std::to_string(pid));
      std::filesystem::create_directories(path);
    }
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Root root;
  return (root.path / "").string();
}

// A fresh folder for each test, named after it and removed afterwards.
class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = std::string("core_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) {
      if (ch == '/') ch = '_';
    }
    dir_ = std::filesystem::path(ScratchRoot()) / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

}  // namespace fixture

#endif  // VAMU_TESTS_CORE_FIXTURE_H
