// Builds a Windows .ico file from pixel pictures kept as text.
//
// Usage: make_icon OUTPUT.ico PICTURE.txt [PICTURE.txt ...]
//
// Every picture becomes one image of the icon, in the order given: a 4-bit
// device-independent bitmap with the standard 16-colour palette, followed by
// its 1-bit transparency mask.
//
// A picture file holds, line by line:
//   # ...        a comment
//   C = N        legend: character C stands for palette index N (0 to 15)
//   pixels       the picture follows, one line per row, top row first,
//                one character per pixel; '.' is a transparent pixel
// Blank lines are ignored.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The standard Windows 16-colour palette, as red, green, blue.
const std::uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

const char kTransparent = '.';

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<int> index;          // palette index per pixel, rows top first
  std::vector<bool> transparent;   // per pixel
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  std::ostringstream text;
  text << file;
  if (line > 0) text << ":" << line;
  text << ": " << what;
  throw std::runtime_error(text.str());
}

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  const auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

Picture ReadPicture(const std::string& file) {
  std::ifstream in(file);
  if (!in) Fail(file, 0, "cannot open");

  std::map<char, int> legend;
  std::vector<std::string> rows;
  std::vector<int> row_lines;
  bool in_pixels = false;
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    const std::string text = Trim(raw);
    if (text.empty() || text[0] == '#') continue;
    if (in_pixels) {
      rows.push_back(text);
      row_lines.push_back(line);
      continue;
    }
    if (text == "pixels") {
      in_pixels = true;
      continue;
    }
    // Legend line: "C = N".
    const auto eq = text.find('=');
    if (eq == std::string::npos) Fail(file, line, "expected a legend line or 'pixels'");
    const std::string key = Trim(text.substr(0, eq));
    const std::string value = Trim(text.substr(eq + 1));
    if (key.size() != 1 || key[0] == kTransparent)
      Fail(file, line, "a legend key is one character other than '.'");
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 0 || n > 15)
      Fail(file, line, "a palette index is a number from 0 to 15");
    if (!legend.emplace(key[0], static_cast<int>(n)).second)
      Fail(file, line, std::string("character '") + key[0] + "' is given twice");
  }
  if (rows.empty()) Fail(file, 0, "no pixels");

  Picture pic;
  pic.width = static_cast<int>(rows[0].size());
  pic.height = static_cast<int>(rows.size());
  if (pic.width > 256 || pic.height > 256) Fail(file, 0, "an icon image is at most 256 pixels wide and high");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    if (static_cast<int>(row.size()) != pic.width) Fail(file, row_lines[r], "rows differ in length");
    for (char c : row) {
      if (c == kTransparent) {
        pic.index.push_back(0);
        pic.transparent.push_back(true);
        continue;
      }
      const auto it = legend.find(c);
      if (it == legend.end()) Fail(file, row_lines[r], std::string("character '") + c + "' is not in the legend");
      pic.index.push_back(it->second);
      pic.transparent.push_back(false);
    }
  }
  return pic;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Bytes per row of a bitmap, padded to whole double words.
std::size_t Stride(int width, int bits) {
  return ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
}

// The image as it is stored in the icon: header, palette, colour bitmap, mask.
std::vector<std::uint8_t> EncodeImage(const Picture& pic) {
  const std::size_t xor_stride = Stride(pic.width, 4);
  const std::size_t and_stride = Stride(pic.width, 1);
  const std::size_t bitmaps = (xor_stride + and_stride) * pic.height;

  std::vector<std::uint8_t> out;
  Put32(out, 40);                                     // header size
  Put32(out, static_cast<std::uint32_t>(pic.width));
  Put32(out, static_cast<std::uint32_t>(2 * pic.height));  // colour bitmap and mask
  Put16(out, 1);                                      // planes
  Put16(out, 4);                                      // bits per pixel
  Put32(out, 0);                                      // no compression
  Put32(out, static_cast<std::uint32_t>(bitmaps));
  Put32(out, 0);                                      // pixels per metre, x
  Put32(out, 0);                                      // pixels per metre, y
  Put32(out, 0);                                      // colours used: all
  Put32(out, 0);                                      // important colours: all
  for (const auto& rgb : kPalette) {
    out.push_back(rgb[2]);
    out.push_back(rgb[1]);
    out.push_back(rgb[0]);
    out.push_back(0);
  }

  // Bitmap rows are stored bottom row first.
  for (int y = pic.height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(xor_stride, 0);
    for (int x = 0; x < pic.width; ++x) {
      const int v = pic.index[static_cast<std::size_t>(y * pic.width + x)];
      row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 == 0 ? v << 4 : v));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = pic.height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(and_stride, 0);
    for (int x = 0; x < pic.width; ++x) {
      if (pic.transparent[static_cast<std::size_t>(y * pic.width + x)])
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<std::uint8_t> EncodeIcon(const std::vector<Picture>& pictures) {
  std::vector<std::vector<std::uint8_t>> images;
  for (const Picture& pic : pictures) images.push_back(EncodeImage(pic));

  std::vector<std::uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // resource type: icon
  Put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(pictures[i].width & 0xFF));   // 256 is written as 0
    out.push_back(static_cast<std::uint8_t>(pictures[i].height & 0xFF));
    out.push_back(16);  // colours
    out.push_back(0);   // reserved
    Put16(out, 1);      // planes
    Put16(out, 4);      // bits per pixel
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_icon OUTPUT.ico PICTURE.txt [PICTURE.txt ...]\n";
    return 2;
  }
  try {
    std::vector<Picture> pictures;
    for (int i = 2; i < argc; ++i) pictures.push_back(ReadPicture(argv[i]));
    const std::vector<std::uint8_t> icon = EncodeIcon(pictures);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
    out.close();
    if (!out) {
      std::cerr << "make_icon: cannot write " << argv[1] << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "make_icon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
