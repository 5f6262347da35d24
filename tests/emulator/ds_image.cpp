#include "ds_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/crc.hpp>

#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace ds {
namespace {

Bytes ReadBinary(const char* path) {
  if (!std::filesystem::is_regular_file(path)) throw std::runtime_error(std::string("cannot read ") + path);
  return vamu::test::ReadFile(path);
}

const Bytes& Arm9Binary() {
  static const Bytes binary = ReadBinary(VAMU_ARM9_BIN);
  return binary;
}

const Bytes& Arm7Binary() {
  static const Bytes binary = ReadBinary(VAMU_ARM7_BIN);
  return binary;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
  boost::crc_32_type crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

// The header checksum: CRC-16 with polynomial 0x8005 reflected, start 0xFFFF.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length) {
  boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) { vamu::test::PutLe32(&b.at(at + 3) - 3, v); }

void Put16(Bytes& b, std::size_t at, std::uint16_t v) { vamu::test::PutLe16(&b.at(at + 1) - 1, v); }

}  // namespace

Bytes Pattern(std::uint32_t length, std::uint32_t seed) { return vamu::test::DataBytes(length, seed); }

ImageBuilder::ImageBuilder(std::uint32_t size, std::uint8_t filler) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.filler = filler;
  spec.blankHeader = kHeaderSize;  // the fields go in when the image is finished
  image_ = vamu::test::Build(spec);
}

std::uint32_t ImageBuilder::PutArm9(std::uint32_t offset, std::uint32_t payload) {
  const Bytes& binary = Arm9Binary();
  arm9_offset_ = offset;
  arm9_binary_ = static_cast<std::uint32_t>(binary.size());
  arm9_payload_ = payload;
  arm9_size_ = arm9_binary_ + payload;
  Put(offset, binary);
  Put(offset + arm9_binary_, Pattern(payload, offset));
  return offset + arm9_size_;
}

std::uint32_t ImageBuilder::PutArm7(std::uint32_t offset) {
  const Bytes& binary = Arm7Binary();
  arm7_offset_ = offset;
  arm7_size_ = static_cast<std::uint32_t>(binary.size());
  Put(offset, binary);
  return offset + arm7_size_;
}

void ImageBuilder::Put(std::uint32_t offset, const Bytes& bytes) {
  if (offset + bytes.size() > image_.size()) throw std::out_of_range("data past the end of the image");
  std::copy(bytes.begin(), bytes.end(), image_.begin() + offset);
}

void ImageBuilder::CheckCard(std::uint32_t offset, std::uint32_t length) {
  card_checks_.push_back({CHECK_CARD, offset, length, 0});
}

Bytes ImageBuilder::Finish() {
  // The check table: the loaded payload first, then the card ranges.
  std::vector<check_entry> entries;
  if (arm9_payload_ > 0) {
    const std::uint8_t* p = &image_.at(arm9_offset_ + arm9_binary_);
    entries.push_back({CHECK_LOADED, arm9_binary_, arm9_payload_, Crc32(p, arm9_payload_)});
  }
  for (check_entry e : card_checks_) {
    if (e.offset + e.length > image_.size()) throw std::out_of_range("check past the end of the image");
    e.crc32 = Crc32(&image_.at(e.offset), e.length);
    entries.push_back(e);
  }
  if (entries.size() > CHECK_MAX) throw std::length_error("too many checks");
  table_ = check_table{};
  std::memcpy(table_.magic, CHECK_TABLE_MAGIC, sizeof table_.magic);
  table_.count = static_cast<std::uint32_t>(entries.size());
  std::copy(entries.begin(), entries.end(), table_.entries);

  const Bytes& binary = Arm9Binary();
  auto at = std::search(binary.begin(), binary.end(), CHECK_TABLE_MAGIC, CHECK_TABLE_MAGIC + 8);
  if (at == binary.end()) throw std::runtime_error("no check table in the ARM9 program");
  std::uint32_t table_at = arm9_offset_ + static_cast<std::uint32_t>(at - binary.begin());
  Bytes raw(sizeof table_);
  std::memcpy(raw.data(), &table_, sizeof table_);  // the DS is little-endian too
  for (const check_entry& e : entries) {
    // A card range over the table would have to hold its own CRC.
    if (e.kind == CHECK_CARD && e.offset < table_at + raw.size() && table_at < e.offset + e.length)
      throw std::logic_error("card check over the check table");
  }
  Put(table_at, raw);

  // The header. What DeSmuME 0.9.11 (desmume-cli, its own BIOS, no
  // firmware) turned out to need, tried field by field: a file of at least
  // 512 bytes (shorter ones are refused); the ARM9 and ARM7 offsets, load
  // addresses, entries and sizes, from which it copies the programs
  // itself; a capacity byte (0x14) whose 128 KiB << n holds the file, or
  // it says "The ROM header is invalid" (and boots all the same). It does
  // not check the header CRC, the title, the game code, the unit code or
  // the used size, and boots a DSi-enhanced header as a DS image. Card
  // reads below 0x8000 do not reach the file, and reads past the end of
  // the file give 0xFF ("Reading beyond end of cart!"). The other fields
  // are set as a real image has them.
  Bytes& h = image_;
  const char title[12] = {'V', 'A', 'M', 'U', ' ', 'T', 'E', 'S', 'T'};
  std::memcpy(&h[0x00], title, 12);
  std::memcpy(&h[0x0C], "VBTE", 4);  // game code
  std::memcpy(&h[0x10], "00", 2);    // maker code
  h[0x12] = dsi_total_ ? 0x02 : 0x00;  // unit code: DS, or DSi-enhanced
  std::uint8_t capacity = 0;  // 128 KiB << capacity holds the whole image
  while ((std::uint64_t{0x20000} << capacity) < image_.size()) ++capacity;
  h[0x14] = capacity;
  Put32(h, 0x20, arm9_offset_);
  Put32(h, 0x24, kArm9Load);  // entry
  Put32(h, 0x28, kArm9Load);  // load address
  Put32(h, 0x2C, arm9_size_);
  Put32(h, 0x30, arm7_offset_);
  Put32(h, 0x34, kArm7Load);
  Put32(h, 0x38, kArm7Load);
  Put32(h, 0x3C, arm7_size_);
  Put32(h, 0x80, used_);
  Put32(h, 0x84, 0x4000);  // header size
  if (dsi_total_) Put32(h, 0x210, dsi_total_);
  Put16(h, 0x15E, Crc16(h.data(), 0x15E));
  return image_;
}

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb Expand(std::uint16_t c) {
  auto full = [](unsigned v) { return static_cast<std::uint8_t>(v ? 255 : 0); };
  return {full(c & 0x1F), full((c >> 5) & 0x1F), full((c >> 10) & 0x1F)};
}

void Fill(Picture& p, int x0, int y0, int x1, int y1, std::uint16_t colour) {
  Rgb c = Expand(colour);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
}

}  // namespace

Picture PredictScreens(const check_table& table) {
  Picture p;
  p.width = PIC_W;
  p.height = 2 * PIC_H;
  p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, 0);
  Fill(p, 0, 0, PIC_W, PIC_H, COL_FIELD);
  for (std::uint32_t i = 0; i < table.count && i < CHECK_MAX; ++i) {
    int y0 = PIC_BAND_Y0 + static_cast<int>(i) * PIC_BAND_PITCH;
    for (int b = 0; b < 32; ++b) {
      bool one = (table.entries[i].crc32 >> (31 - b)) & 1u;
      Fill(p, PIC_BIT_X0 + b * PIC_BIT_W, y0, PIC_BIT_X0 + (b + 1) * PIC_BIT_W, y0 + PIC_BAND_H,
           one ? COL_ONE : COL_ZERO);
    }
    Fill(p, PIC_BOX_X0, y0, PIC_BOX_X1, y0 + PIC_BAND_H, COL_PASS);
  }
  Fill(p, 0, PIC_DONE_Y0, PIC_W, PIC_DONE_Y1, COL_DONE);
  Fill(p, 0, PIC_H, PIC_W, 2 * PIC_H, COL_PASS);
  return p;
}

bool Shows(const Picture& shot, const Picture& predicted) {
  if (shot.width != predicted.width || shot.height != predicted.height) return false;
  for (std::size_t i = 0; i < shot.rgb.size(); ++i)
    if ((shot.rgb[i] >= 128) != (predicted.rgb[i] >= 128)) return false;
  return true;
}

bool ShowsDoneBar(const Picture& shot) {
  if (shot.width != PIC_W || shot.height < PIC_H) return false;
  Rgb done = Expand(COL_DONE);
  for (int y = PIC_DONE_Y0; y < PIC_DONE_Y1; ++y)
    for (int x = 0; x < PIC_W; ++x) {
      const std::uint8_t* px = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3];
      if ((px[0] >= 128) != (done.r >= 128) || (px[1] >= 128) != (done.g >= 128) || (px[2] >= 128) != (done.b >= 128))
        return false;
    }
  return true;
}

bool ReadPpm(const std::string& path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> picture.width >> picture.height >> maxval) || magic != "P6" || maxval != 255)
    return false;
  in.get();  // the one white-space byte before the samples
  picture.rgb.assign(static_cast<std::size_t>(picture.width) * picture.height * 3, 0);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  return static_cast<std::size_t>(in.gcount()) == picture.rgb.size();
}

void WritePpm(const std::string& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
}

}  // namespace ds
