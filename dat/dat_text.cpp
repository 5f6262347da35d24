// The clrmamepro text form of DAT files:
//
//   clrmamepro ( name "Nintendo - Nintendo DS" description "..." )
//   game (
//       name "Brave (USA) (En,Fr,Es)"
//       serial "TBRE"
//       rom ( name "Brave (USA) (En,Fr,Es).nds" size 67108864 crc 9D1B211A md5 ... sha1 ... )
//   )
//
// A file is a run of blocks, `word ( ... )`; a block holds keys, each with a
// value or a block of its own. A value is a bare word (up to white space or a
// parenthesis) or a quoted one, which runs from its '"' to the next '"' on
// the same line and so may hold spaces and parentheses. There is no escape:
// a backslash is just a backslash, and a value cannot hold a '"'.
#include <utility>
#include <vector>

#include "dat_readers.h"

namespace vamu {
namespace dat_reading {
namespace {

// Deeper than any real DAT goes; keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 8;

enum class Kind { End, Open, Close, Word, Quoted, Bad };

struct Token {
  Kind kind = Kind::End;
  std::string_view text;
  std::size_t line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // A Bad token's text is what was wrong.
  Token Next() {
    SkipSpace();
    Token t;
    t.line = line_;
    if (p_ >= s_.size()) return t;
    const char c = s_[p_];
    if (c == '(' || c == ')') {
      t.kind = c == '(' ? Kind::Open : Kind::Close;
      t.text = s_.substr(p_++, 1);
      return t;
    }
    if (c == '"') {
      const std::size_t start = ++p_;
      while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\n') ++p_;
      if (p_ >= s_.size() || s_[p_] != '"') {
        t.kind = Kind::Bad;
        t.text = "a quoted value is not closed on its line";
        return t;
      }
      t.kind = Kind::Quoted;
      t.text = s_.substr(start, p_ - start);
      ++p_;
      return t;
    }
    const std::size_t start = p_;
    while (p_ < s_.size() && !IsSpace(s_[p_]) && s_[p_] != '(' && s_[p_] != ')' && s_[p_] != '"') ++p_;
    t.kind = Kind::Word;
    t.text = s_.substr(start, p_ - start);
    return t;
  }

 private:
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  void SkipSpace() {
    while (p_ < s_.size() && IsSpace(s_[p_])) {
      if (s_[p_] == '\n') ++line_;
      ++p_;
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::size_t line_ = 1;
};

// A key with its value, or with the items of its block.
struct Item {
  std::string_view key;
  std::string_view value;
  std::size_t line = 0;
  bool block = false;
  std::vector<Item> items;
};

// A piece of the file inside a message: cut short when long, control
// characters shown as '?'.
std::string Shown(std::string_view text) {
  constexpr std::size_t kShown = 32;
  std::string out(text.substr(0, kShown));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (text.size() > kShown) out += "...";
  return out;
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case Kind::Open:
      return "'('";
    case Kind::Close:
      return "')'";
    case Kind::Quoted:
      return "the quoted value \"" + Shown(t.text) + "\"";
    case Kind::Word:
      return "'" + Shown(t.text) + "'";
    case Kind::End:
    case Kind::Bad:
      break;
  }
  return "the end of the file";
}

class Parser {
 public:
  Parser(std::string_view content, DatFile& dat) : lexer_(content), dat_(dat) {}

  void Run() {
    for (;;) {
      const Token name = Next();
      if (failed_ || name.kind == Kind::End) return;
      if (name.kind != Kind::Word) {
        return Error(name.line, "expected a block such as 'game (', found " + Describe(name));
      }
      const Token open = Next();
      if (failed_) return;
      if (open.kind != Kind::Open) {
        return Error(open.line, "expected '(' after '" + Shown(name.text) + "', found " + Describe(open));
      }
      std::vector<Item> items;
      if (!ReadItems(items, name, 1)) return;
      if (name.text == "clrmamepro") {
        if (const Item* n = Find(items, "name")) dat_.name = std::string(n->value);
      } else if (name.text == "game" || name.text == "machine") {
        AddGame(items, name.line);
      }
      // Other blocks are no concern of ours.
    }
  }

 private:
  Token Next() {
    Token t = lexer_.Next();
    if (t.kind == Kind::Bad) Error(t.line, std::string(t.text));
    return t;
  }

  void Error(std::size_t line, std::string message) {
    if (failed_) return;
    failed_ = true;
    Fail(dat_, line, std::move(message));
  }

  // The items of a block whose '(' has been read, up to its ')'.
  bool ReadItems(std::vector<Item>& items, const Token& owner, int depth) {
    for (;;) {
      const Token key = Next();
      if (failed_) return false;
      if (key.kind == Kind::Close) return true;
      if (key.kind == Kind::End) {
        Error(owner.line, "the block '" + Shown(owner.text) + " (' is not closed before the end of the file");
        return false;
      }
      if (key.kind != Kind::Word) {
        Error(key.line, "expected a key in '" + Shown(owner.text) + "', found " + Describe(key));
        return false;
      }
      const Token value = Next();
      if (failed_) return false;
      Item item;
      item.key = key.text;
      item.line = key.line;
      if (value.kind == Kind::Open) {
        if (depth >= kMaxDepth) {
          Error(value.line, "blocks are nested too deeply");
          return false;
        }
        item.block = true;
        if (!ReadItems(item.items, key, depth + 1)) return false;
      } else if (value.kind == Kind::Word || value.kind == Kind::Quoted) {
        item.value = value.text;
      } else {
        Error(key.line, "the key '" + Shown(key.text) + "' has no value");
        return false;
      }
      items.push_back(std::move(item));
    }
  }

  // The last value given for a key (a block does not count).
  static const Item* Find(const std::vector<Item>& items, std::string_view key) {
    const Item* found = nullptr;
    for (const Item& i : items) {
      if (!i.block && i.key == key) found = &i;
    }
    return found;
  }

  static std::string ValueOf(const std::vector<Item>& items, std::string_view key) {
    const Item* i = Find(items, key);
    return i ? std::string(i->value) : std::string();
  }

  void AddGame(const std::vector<Item>& items, std::size_t line) {
    RawRom rom;
    rom.gameIndex = games_++;
    rom.game = ValueOf(items, "name");
    rom.gameSerial = ValueOf(items, "serial");
    bool any = false;
    for (const Item& i : items) {
      if (!i.block || i.key != "rom") continue;
      any = true;
      rom.name = ValueOf(i.items, "name");
      rom.size = ValueOf(i.items, "size");
      rom.crc = ValueOf(i.items, "crc");
      rom.md5 = ValueOf(i.items, "md5");
      rom.sha1 = ValueOf(i.items, "sha1");
      rom.serial = ValueOf(i.items, "serial");
      rom.status = ValueOf(i.items, "status");
      if (rom.status.empty()) rom.status = ValueOf(i.items, "flags");
      rom.line = i.line;
      AddRom(rom, dat_);
    }
    if (!any) WarnNoRom(dat_, line, rom.game);
  }

  Lexer lexer_;
  DatFile& dat_;
  bool failed_ = false;
  std::size_t games_ = 0;  // game blocks read so far
};

}  // namespace

void ReadClrmameproText(std::string_view content, DatFile& dat) {
  dat.form = DatForm::ClrmameproText;
  Parser(content, dat).Run();
}

}  // namespace dat_reading
}  // namespace vamu
