/*
 * Moves whole files between disk and memory in binary mode, so no line end is translated; the byte
 * reader goes through the text reader, and a file that can't be opened reads as empty.
 */
#include "vamu_test/files.h"

#include <fstream>
#include <iterator>

namespace vamu::test {

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadFile(const std::filesystem::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

}  // namespace vamu::test
