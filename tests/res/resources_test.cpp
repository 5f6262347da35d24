// Reads the resources back out of a built program file through the Win32
// resource functions and checks them field by field: which resources there
// are, the dialog template, the icon and the version information, and the
// program file's header.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "program_under_test.h"
#include "resource.h"

namespace {

// The path is a narrow string because it goes to the A forms of LoadLibraryEx and of the version
// functions, and to fopen.
const char kProgram[] = VAMU_PROGRAM_UNDER_TEST;

// MAKELANGID puts the sublanguage above the low ten bits: 1 << 10 | 0x09 gives 0x0409, and 2 << 10
// | 0x04 gives 0x0804.
const WORD kEnglishUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);                // 0x0409
const WORD kChinesePRC = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);       // 0x0804

using Bytes = std::vector<std::uint8_t>;

// Little-endian reader over a resource's bytes.
class Reader {
 public:
  explicit Reader(const Bytes& data) : data_(data) {}

  std::size_t pos() const { return pos_; }
  // Uses >= and not ==, because Seek and AlignTo4 can move the position past the end.
  bool AtEnd() const { return pos_ >= data_.size(); }

  std::uint8_t U8() {
    Need(1);
    return data_[pos_++];
  }
  // The low byte comes first, so the bytes 09 04 give 0x0409. The position moves only after the
  // bounds check has passed.
  std::uint16_t U16() {
    Need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  // The low half is read in a statement of its own: with both calls in one expression, C++ would
  // not fix which of them reads first.
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  // A zero-terminated UTF-16 string (only ASCII is expected here).
  std::string Text() {
    // The terminator is consumed too, so the next read starts at the following field. A string
    // without one runs into the exception of Need. A character outside ASCII becomes '?', which
    // makes a comparison with the expected text fail.
    std::string s;
    for (std::uint16_t c = U16(); c != 0; c = U16()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }
  // A field that is empty (0x0000), an ordinal (0xFFFF, number) or a string.
  // Ordinals are written "#number".
  std::string TextOrOrdinal() {
    // Looks at the first unit without moving, so that Text can read it again as its first
    // character. The bytes FF FF 80 00 give "#128"; the bytes 00 00 give an empty string and take
    // two bytes.
    Need(2);
    const std::uint16_t first = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    if (first == 0xFFFF) {
      U16();
      return "#" + std::to_string(U16());
    }
    return Text();
  }
  // Rounds the position up to a multiple of 4 counted from base: 30 becomes 32, and 32 stays.
  // There is no bounds check here; the next read makes it.
  void AlignTo4(std::size_t base = 0) {
    while ((pos_ - base) % 4 != 0) ++pos_;
  }
  void Seek(std::size_t pos) { pos_ = pos; }

 private:
  // Throwing turns a truncated or misread resource into a failed test instead of a read outside
  // the vector.
  void Need(std::size_t n) const {
    if (pos_ + n > data_.size()) throw std::out_of_range("read past the end of the resource");
  }
  // A reference, not a copy: the bytes must outlive the reader, so it must not be built from a
  // temporary.
  const Bytes& data_;
  std::size_t pos_ = 0;
};

// Resource types and names are either strings or small integers stored in the pointer itself. An
// integer must be recognised before it is used as a string, since it points to nothing. Type 5
// gives "#5", the notation that TextOrOrdinal uses as well.
std::string NameOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return name;
}

using ResourceKey = std::tuple<std::string, std::string, std::string>;  // type, name, language

// "0x", four digits and the terminator take 7 of the 8 characters, and a WORD never needs more
// than four digits.
std::string LanguageOf(WORD lang) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", lang);
  return text;
}

// The innermost of three nested callbacks. `out` is the address of the caller's set, passed
// unchanged through each level. Returning TRUE asks for the next item; FALSE would end the
// enumeration early.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD lang, LONG_PTR out) {
  reinterpret_cast<std::set<ResourceKey>*>(out)->emplace(NameOf(type), NameOf(name), LanguageOf(lang));
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR out) {
  EnumResourceLanguagesA(module, type, name, CollectLanguage, out);
  return TRUE;
}

// The outermost callback: for each type it enumerates the names, and CollectName then enumerates
// the languages of each name. The results of the inner calls are not passed on, so a key that they
// fail to deliver shows as missing from the set.
BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR out) {
  EnumResourceNamesA(module, type, CollectName, out);
  return TRUE;
}

// The module is loaded once for the whole suite and shared by its tests, which only read from it.
class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As a data file the program is mapped without running its code or loading its imports, so its
    // resources can be read even where it could not be started. A failure leaves module_ null,
    // which SetUp reports.
    module_ = LoadLibraryExA(kProgram, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  static void TearDownTestSuite() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // module_ without checking it.
    ASSERT_NE(module_, nullptr) << "cannot load " << kProgram << " (error " << GetLastError() << ")";
  }

  // The bytes of one resource in one language; empty if there is none.
  static Bytes Load(LPCSTR type, WORD id, WORD lang) {
    HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), lang);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* p = static_cast<const std::uint8_t*>(LockResource(loaded));
    if (!p) return {};
    // Copies the bytes out of the mapped module, so the result stays valid by itself. The pointer
    // from LockResource belongs to the module and needs no release.
    return Bytes(p, p + SizeofResource(module_, found));
  }

  // Static because GoogleTest builds a new fixture object for each test, while the module has to
  // last from SetUpTestSuite to TearDownTestSuite.
  static HMODULE module_;
};

HMODULE ProgramResources::module_ = nullptr;

// --- Which resources there are ----------------------------------------------

TEST_F(ProgramResources, HoldsExactlyTheDialogTheIconAndTheVersion) {
  // Comparing whole sets catches an extra resource as well as a missing one, and makes the order
  // of enumeration irrelevant.
  std::set<ResourceKey> found;
  EnumResourceTypesA(module_, CollectType, reinterpret_cast<LONG_PTR>(&found));

  const std::set<ResourceKey> expected = {
      {"#5", "#102", "0x0409"},   // RT_DIALOG, IDD_ROMTRIM_DIALOG, English (United States)
      {"#14", "#128", "0x0804"},  // RT_GROUP_ICON, IDR_MAINFRAME, Chinese (PRC)
      {"#3", "#1", "0x0804"},     // RT_ICON, 32 x 32
      {"#3", "#2", "0x0804"},     // RT_ICON, 16 x 16
      {"#16", "#1", "0x0409"},    // RT_VERSION
  };
  EXPECT_EQ(found, expected);
}

// --- The dialog template -------------------------------------------------------

struct ExpectedControl {
  const char* what;
  DWORD style;
  // In dialog units, as the template stores them, not in pixels.
  short x, y, cx, cy;
  // An extended template stores the identifier in 32 bits, so a constant of -1 would be compared
  // as 0xFFFFFFFF.
  DWORD id;
  // The predefined class as TextOrOrdinal writes it: "#128" for a button, "#129" for an edit box,
  // "#130" for a static text.
  const char* class_atom;
  const char* title;
};

// The rows stand in the order of the template, which is also the order in which the test reads the
// controls.
const ExpectedControl kControls[] = {
    {"input label", 0x50020000, 16, 12, 61, 8, static_cast<DWORD>(IDC_STATIC), "#130", "Input filename:"},
    {"output label", 0x50020000, 12, 33, 65, 8, static_cast<DWORD>(IDC_STATIC), "#130", "Output filename:"},
    {"input box", 0x50810080, 81, 9, 307, 15, IDC_INPUT_PATH, "#129", ""},
    {"output box", 0x50810080, 81, 30, 307, 15, IDC_OUTPUT_PATH, "#129", ""},
    {"Start button", 0x50010000, 148, 53, 138, 27, IDC_START, "#128", "&Start"},
    {"input browse button", 0x50010000, 398, 7, 20, 15, IDC_BROWSE_INPUT, "#128", "..."},
    {"output browse button", 0x50010000, 398, 30, 20, 15, IDC_BROWSE_OUTPUT, "#128", "..."},
};

// Each read moves the reader on, so the order of the checks is the layout itself. A wrong length
// in one of the strings shifts every field after it, so the first failure is the one to look at.
TEST_F(ProgramResources, DialogTemplateHeader) {
  const Bytes data = Load(RT_DIALOG, IDD_ROMTRIM_DIALOG, kEnglishUS);
  ASSERT_FALSE(data.empty());
  Reader r(data);
  EXPECT_EQ(r.U16(), 1u) << "version";
  EXPECT_EQ(r.U16(), 0xFFFFu) << "signature of an extended template";
  EXPECT_EQ(r.U32(), 0u) << "help id";
  EXPECT_EQ(r.U32(), 0x00040000u) << "extended style";
  EXPECT_EQ(r.U32(), 0x90C800C0u) << "style";
  // Has to agree with the number of rows in kControls, which is what the next test walks through.
  EXPECT_EQ(r.U16(), 7u) << "number of controls";
  EXPECT_EQ(r.I16(), 0) << "x";
  EXPECT_EQ(r.I16(), 0) << "y";
  EXPECT_EQ(r.I16(), 433) << "width";
  EXPECT_EQ(r.I16(), 87) << "height";
  EXPECT_EQ(r.TextOrOrdinal(), "") << "menu";
  EXPECT_EQ(r.TextOrOrdinal(), "") << "window class";
  EXPECT_EQ(r.Text(), "Vamu ROM Trimmer v2.0 (download play support)") << "caption";
  // The font fields are present because the style includes DS_SETFONT; without it the controls
  // would follow the caption directly.
  EXPECT_EQ(r.U16(), 8u) << "point size";
  EXPECT_EQ(r.U16(), 0u) << "weight";
  EXPECT_EQ(r.U8(), 0u) << "italic";
  EXPECT_EQ(r.U8(), 1u) << "character set";
  EXPECT_EQ(r.Text(), "MS Sans Serif") << "typeface";
}

TEST_F(ProgramResources, DialogTemplateControlsInOrder) {
  const Bytes data = Load(RT_DIALOG, IDD_ROMTRIM_DIALOG, kEnglishUS);
  ASSERT_FALSE(data.empty());
  Reader r(data);
  // Skip the header: fixed part, menu, class, caption, font.
  r.Seek(26);
  // The 26 bytes skipped are version and signature (2 + 2), help id and the two styles (3 x 4),
  // the number of controls (2) and the position and size (4 x 2). The strings have no fixed
  // length, so they must be read to find where they end.
  r.TextOrOrdinal();
  r.TextOrOrdinal();
  r.Text();
  // Point size and weight take 2 bytes each, italic and character set 1 each.
  r.Seek(r.pos() + 6);
  r.Text();

  for (const ExpectedControl& c : kControls) {
    SCOPED_TRACE(c.what);
    // Each control starts on a multiple of 4 from the start of the template. Aligning before a
    // control and not after it leaves any padding behind the last one visible to the AtEnd check.
    r.AlignTo4();
    EXPECT_EQ(r.U32(), 0u) << "help id";
    EXPECT_EQ(r.U32(), 0u) << "extended style";
    EXPECT_EQ(r.U32(), c.style) << "style";
    EXPECT_EQ(r.I16(), c.x) << "x";
    EXPECT_EQ(r.I16(), c.y) << "y";
    EXPECT_EQ(r.I16(), c.cx) << "width";
    EXPECT_EQ(r.I16(), c.cy) << "height";
    EXPECT_EQ(r.U32(), c.id) << "identifier";
    EXPECT_EQ(r.TextOrOrdinal(), c.class_atom) << "window class";
    EXPECT_EQ(r.TextOrOrdinal(), c.title) << "text";
    // Zero means that no creation data follows, so only padding lies between this control and the
    // next.
    EXPECT_EQ(r.U16(), 0u) << "creation data size";
  }
  EXPECT_TRUE(r.AtEnd()) << "bytes after the last control: " << data.size() - r.pos();
}

// --- The icon --------------------------------------------------------------------

struct ExpectedIconImage {
  int size;  // width and height in pixels
  // Header, palette, picture and mask together: 40 + 64 + 16 x 32 + 4 x 32 = 744 for the large
  // image, and 40 + 64 + 8 x 16 + 4 x 16 = 296 for the small one.
  std::uint32_t bytes;
  WORD id;
};

// Listed in the order of the group's entries; each id is also the name of the RT_ICON resource
// that holds the image.
const ExpectedIconImage kIconImages[] = {
    {32, 744, 1},
    {16, 296, 2},
};

// The standard Windows 16-colour palette as stored in a bitmap (blue, green,
// red, 0).
const std::uint8_t kStandardPalette[16][4] = {
    {0x00, 0x00, 0x00, 0}, {0x00, 0x00, 0x80, 0}, {0x00, 0x80, 0x00, 0}, {0x00, 0x80, 0x80, 0},
    {0x80, 0x00, 0x00, 0}, {0x80, 0x00, 0x80, 0}, {0x80, 0x80, 0x00, 0}, {0xC0, 0xC0, 0xC0, 0},
    {0x80, 0x80, 0x80, 0}, {0x00, 0x00, 0xFF, 0}, {0x00, 0xFF, 0x00, 0}, {0x00, 0xFF, 0xFF, 0},
    {0xFF, 0x00, 0x00, 0}, {0xFF, 0x00, 0xFF, 0}, {0xFF, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0xFF, 0},
};

TEST_F(ProgramResources, IconGroupListsTwoFourBitImages) {
  const Bytes group = Load(RT_GROUP_ICON, IDR_MAINFRAME, kChinesePRC);
  ASSERT_FALSE(group.empty());
  Reader r(group);
  EXPECT_EQ(r.U16(), 0u) << "reserved";
  EXPECT_EQ(r.U16(), 1u) << "type: icon";
  // Fatal, because the loop below reads one entry for each row of kIconImages. The 6 bytes of
  // header and two entries of 14 bytes make 34, where AtEnd must hold.
  ASSERT_EQ(r.U16(), 2u) << "number of images";
  for (const ExpectedIconImage& image : kIconImages) {
    SCOPED_TRACE("image " + std::to_string(image.id));
    EXPECT_EQ(r.U8(), image.size) << "width";
    EXPECT_EQ(r.U8(), image.size) << "height";
    EXPECT_EQ(r.U8(), 16u) << "colours";
    EXPECT_EQ(r.U8(), 0u) << "reserved";
    EXPECT_EQ(r.U16(), 1u) << "planes";
    EXPECT_EQ(r.U16(), 4u) << "bits per pixel";
    EXPECT_EQ(r.U32(), image.bytes) << "bytes in resource";
    EXPECT_EQ(r.U16(), image.id) << "image identifier";
  }
  EXPECT_TRUE(r.AtEnd());

  // Windows picks the image of each size from the group.
  for (const ExpectedIconImage& image : kIconImages) {
    // The function takes a non-const pointer but only reads the directory, hence the cast. TRUE
    // asks for an icon rather than a cursor.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group.data()), TRUE, image.size, image.size,
                                          LR_DEFAULTCOLOR),
              image.id)
        << image.size << " x " << image.size;
  }
}

TEST_F(ProgramResources, IconImagesAreFourBitBitmapsWithMask) {
  for (const ExpectedIconImage& image : kIconImages) {
    SCOPED_TRACE("image " + std::to_string(image.id));
    const Bytes data = Load(RT_ICON, image.id, kChinesePRC);
    // Fatal, because the palette and pixel accesses below use plain pointers without the reader's
    // bounds check. They stay inside the data only if it has exactly this size.
    ASSERT_EQ(data.size(), image.bytes);

    Reader r(data);
    EXPECT_EQ(r.U32(), 40u) << "header size";
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(image.size)) << "width";
    // An icon's bitmap header counts the picture and the mask stacked on each other, so a 32 pixel
    // image says 64.
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(2 * image.size)) << "height of bitmap and mask";
    EXPECT_EQ(r.U16(), 1u) << "planes";
    EXPECT_EQ(r.U16(), 4u) << "bits per pixel";
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(BI_RGB)) << "compression";
    // Skips the image size and the two resolutions, bytes 20 to 31 of the header.
    r.Seek(32);
    const std::uint32_t colours_used = r.U32();
    // In a bitmap header 0 stands for the full palette of the depth, which at 4 bits is also 16
    // colours.
    EXPECT_TRUE(colours_used == 0 || colours_used == 16) << "colours used: " << colours_used;
    EXPECT_EQ(std::memcmp(data.data() + 40, kStandardPalette, sizeof kStandardPalette), 0) << "palette";

    // The picture: the upper half is partly transparent, the lower half
    // (green band and grey strip) is opaque throughout, and a transparent
    // pixel has colour 0, so that nothing shows through it. Rows are stored
    // bottom row first.
    const int n = image.size;
    // Bitmap rows are padded to whole 32-bit units. For 32 pixels the colour row takes 16 bytes
    // and the mask row 4; for 16 pixels they take 8 and 4, and half of that mask row is padding.
    const std::size_t colour_stride = ((n * 4 + 31) / 32) * 4;
    const std::size_t mask_stride = ((n + 31) / 32) * 4;
    const std::uint8_t* colours = data.data() + 40 + sizeof kStandardPalette;
    // The mask follows the picture directly: at 104 + 16 x 32 = 616 in the large image, which
    // leaves its 128 bytes up to 744.
    const std::uint8_t* mask = colours + colour_stride * n;
    int transparent_upper = 0;
    int transparent_lower = 0;
    int transparent_coloured = 0;
    for (int y = 0; y < n; ++y) {      // y counts from the top
      // Turns the row counted from the top into the stored one: in the large image y = 0 is row
      // 31.
      const int row = n - 1 - y;
      for (int x = 0; x < n; ++x) {
        // One bit a pixel, the leftmost in the highest bit: x = 10 is bit 0x20 of byte 1. A set
        // bit means transparent.
        const bool transparent = (mask[row * mask_stride + x / 8] & (0x80 >> (x % 8))) != 0;
        // Two pixels a byte, the left one in the high half: x = 5 is the low half of byte 2.
        const int colour = (colours[row * colour_stride + x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
        if (!transparent) continue;
        (y < n / 2 ? transparent_upper : transparent_lower)++;
        // Windows combines the colour of a masked pixel with the background by XOR, so only colour
        // 0 leaves the background as it is.
        if (colour != 0) ++transparent_coloured;
      }
    }
    // The upper half has n * n / 2 pixels, so this asks for more than half of them: over 256 of
    // 512 in the large image. The next check requires at least one opaque pixel among them.
    EXPECT_GT(transparent_upper, n * n / 4) << "the upper half is mostly transparent";
    EXPECT_LT(transparent_upper, n * n / 2) << "the upper half carries a word";
    EXPECT_EQ(transparent_lower, 0) << "the lower half is opaque";
    EXPECT_EQ(transparent_coloured, 0);

    // Windows accepts the image as an icon of its size.
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(data.data()), static_cast<DWORD>(data.size()), TRUE,
                                          0x00030000, n, n, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo creates copies of the bitmaps that the caller has to delete, apart from the icon
    // itself. The colour bitmap is null for a black and white icon, hence the check before its
    // deletion.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP mask_bitmap{};
    GetObject(info.hbmMask, sizeof mask_bitmap, &mask_bitmap);
    EXPECT_EQ(mask_bitmap.bmWidth, n);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

// --- The version information -------------------------------------------------

// One block of the version information: key, value and the blocks inside it.
struct VersionBlock {
  std::string key;
  WORD value_length = 0;  // as stored: characters for text, bytes otherwise
  WORD type = 0;          // 1 text, 0 binary
  Bytes value;            // raw bytes of the value
  std::vector<VersionBlock> children;

  // Stops at the first zero character or at the end of the value, whichever comes first; a single
  // byte left at the end is ignored.
  std::string TextValue() const {
    std::string s;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const int c = value[i] | value[i + 1] << 8;
      if (c == 0) break;
      s += static_cast<char>(c);
    }
    return s;
  }
};

// Reads the block at `start` and, by recursion, the blocks inside it. The layout is length, value
// length, type, key, padding, value, padding, children; the children have no count and simply fill
// the block up to its length.
VersionBlock ParseVersionBlock(const Bytes& data, std::size_t start) {
  Reader r(data);
  r.Seek(start);
  const std::size_t length = r.U16();
  VersionBlock block;
  block.value_length = r.U16();
  block.type = r.U16();
  block.key = r.Text();
  r.AlignTo4();
  // A text value is counted in 16-bit characters: "1, 0, 0, 1" with its terminator is stored as 11
  // and takes 22 bytes.
  const std::size_t value_bytes = block.type == 1 ? 2u * block.value_length : block.value_length;
  const std::size_t end = start + length;
  // Must come before the copy, whose iterators are not checked. It keeps the value inside its
  // block and the block inside the data.
  if (r.pos() + value_bytes > end || end > data.size()) throw std::out_of_range("bad version block " + block.key);
  block.value.assign(data.begin() + static_cast<long>(r.pos()), data.begin() + static_cast<long>(r.pos() + value_bytes));
  r.Seek(r.pos() + value_bytes);
  r.AlignTo4();
  while (r.pos() < end) {
    // The child is parsed by a reader of its own, so this one still stands at the child's start.
    // The next line reads the child's length there again to step over it. A length of 0 cannot
    // make the loop endless, because the child's own bounds check throws first.
    VersionBlock child = ParseVersionBlock(data, r.pos());
    r.Seek(r.pos() + static_cast<std::size_t>(data[r.pos()] | data[r.pos() + 1] << 8));
    // A block's length leaves out the padding behind it, so the next child is found only after
    // aligning.
    r.AlignTo4();
    block.children.push_back(child);
  }
  return block;
}

struct VersionString {
  const char* key;
  const char* value;
};

// The order counts for the layout test, which compares by position; the test through the version
// functions looks each key up by name.
const VersionString kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Vamu ROM Trimmer MFC Application"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "Vamu ROM Trimmer"},
    {"LegalCopyright", "Copyright (C) 2026 Vamu ROM Trimmer developers"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Vamu ROM Trimmer.EXE"},
    {"ProductName", "Vamu ROM Trimmer Application"},
    {"ProductVersion", "1, 0, 0, 1"},
};

TEST_F(ProgramResources, VersionInformationLayout) {
  const Bytes data = Load(RT_VERSION, 1, kEnglishUS);
  ASSERT_FALSE(data.empty());
  const VersionBlock root = ParseVersionBlock(data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  EXPECT_EQ(root.type, 0u);
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));

  VS_FIXEDFILEINFO fixed;
  // Copied rather than cast, since a byte vector's data should not be read directly as a structure
  // of another type. The size check above keeps the copy within the value.
  std::memcpy(&fixed, root.value.data(), sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwStrucVersion, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileSubtype, static_cast<DWORD>(VFT2_UNKNOWN));
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionBlock& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionBlock& table = strings.children[0];
  // The language and the code page in hexadecimal: 0409 is English (United States), 04B0 is 1200,
  // Unicode. The Translation value below holds the same pair as two little-endian words.
  EXPECT_EQ(table.key, "040904B0");
  ASSERT_EQ(table.children.size(), std::size(kVersionStrings));
  for (std::size_t i = 0; i < table.children.size(); ++i) {
    const VersionBlock& entry = table.children[i];
    SCOPED_TRACE(kVersionStrings[i].key);
    EXPECT_EQ(entry.key, kVersionStrings[i].key) << "position " << i;
    EXPECT_EQ(entry.type, 1u) << "text";
    EXPECT_EQ(entry.TextValue(), kVersionStrings[i].value);
    // An empty text still stores its terminator, so CompanyName has length 1.
    EXPECT_EQ(entry.value_length, std::strlen(kVersionStrings[i].value) + 1) << "characters with the terminator";
    EXPECT_TRUE(entry.children.empty());
  }

  const VersionBlock& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  const VersionBlock& translation = vars.children[0];
  EXPECT_EQ(translation.key, "Translation");
  EXPECT_EQ(translation.type, 0u);
  EXPECT_EQ(translation.value, (Bytes{0x09, 0x04, 0xB0, 0x04}));
}

// The same values as Windows itself reads them from the file.
TEST_F(ProgramResources, VersionInformationThroughTheVersionFunctions) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(kProgram, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(kProgram, 0, size, info.data()));

  void* p = nullptr;
  UINT length = 0;
  // The pointer returned leads into `info`, which must therefore stay alive and unchanged while
  // the results are used.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &p, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);

  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &p, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(p)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(p)[1], 1200);

  for (const VersionString& s : kVersionStrings) {
    // The table name in the path is the language and code page pair just checked, in hexadecimal.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + s.key;
    // Cleared for each key, so that no result of the previous lookup is left over.
    p = nullptr;
    length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), path.c_str(), &p, &length)) << s.key;
    EXPECT_STREQ(static_cast<const char*>(p), s.value) << s.key;
  }
}

// --- The program file's header ---------------------------------------------------

TEST(ProgramFile, IsA32BitGuiProgramForWindows4) {
  std::FILE* f = std::fopen(kProgram, "rb");
  ASSERT_NE(f, nullptr) << kProgram;
  Bytes head(4096);
  // Cut to the bytes really read, so that the reader throws if a header field lies beyond them,
  // whether the file is short or the header starts after the first 4096 bytes.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);

  Reader r(head);
  ASSERT_EQ(r.U16(), IMAGE_DOS_SIGNATURE);
  r.Seek(offsetof(IMAGE_DOS_HEADER, e_lfanew));
  // The DOS header holds the file offset of the PE header, which has no fixed place of its own.
  const std::size_t pe = r.U32();
  r.Seek(pe);
  ASSERT_EQ(r.U32(), static_cast<std::uint32_t>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(r.U16(), IMAGE_FILE_MACHINE_I386) << "machine";
  // The optional header follows the 4-byte signature and the 20-byte file header, so it starts at
  // pe + 24. Both offsets below count from here.
  const std::size_t optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  r.Seek(optional);
  EXPECT_EQ(r.U16(), IMAGE_NT_OPTIONAL_HDR32_MAGIC) << "32-bit optional header";
  r.Seek(optional + offsetof(IMAGE_OPTIONAL_HEADER32, MajorSubsystemVersion));
  EXPECT_EQ(r.U16(), 4u) << "subsystem major version";
  EXPECT_EQ(r.U16(), 0u) << "subsystem minor version";
  r.Seek(optional + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem));
  EXPECT_EQ(r.U16(), IMAGE_SUBSYSTEM_WINDOWS_GUI) << "subsystem";
}

}  // namespace
