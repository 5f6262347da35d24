// Logiqx XML DAT files on Windows, through the system's XmlLite (xmllite.dll
// ships with every Windows since XP SP3, and with Wine): the same walk as the
// pugixml reader, over XmlLite's stream of nodes. The document type
// declaration is parsed (XmlLite refuses it otherwise) but never fetched.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "dat_readers.h"

namespace vamu {
namespace dat_reading {
namespace {

// Pulls nodes one at a time from XmlLite over an in-memory stream of the content. The walk keeps
// its state between nodes: the depth, whether it is in a header or a game, and the string that
// takes the current text. A game's roms are gathered until its end, then go to AddRom together, so
// games that ended before an error have already been added when Fail is called. The helpers turn
// XmlLite's UTF-16 strings into UTF-8 and its error codes into phrases.
std::string Utf8(const WCHAR* text, UINT length) {
  if (!text || length == 0) return std::string();
  // The first call only measures. One UTF-16 unit may need several bytes: "é" is one unit and
  // gives n = 2. The length is passed explicitly, so no terminator is counted.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

std::string Describe(HRESULT hr) {
  // HRESULT is signed and negative for a failure; as unsigned it has the form of the eight hex
  // digits printed below.
  switch (static_cast<unsigned long>(hr)) {
    case MX_E_INPUTEND:
      return "the file ends inside the XML";
    case MX_E_ENCODING:
    case WC_E_XMLCHARACTER:
      return "a character is not valid in XML";
    case WC_E_ELEMENTMATCH:
      return "an end tag does not match its start tag";
    case WC_E_QUOTE:
      return "an attribute value is not quoted";
    case WC_E_SEMICOLON:
      return "a character or entity reference does not end in ';'";
    case WC_E_UNDECLAREDENTITY:
      return "an entity is not declared";
    case WC_E_UNIQUEATTRIBUTE:
      return "an attribute is given twice";
    case WC_E_GREATERTHAN:
      return "a '>' is missing";
    case WC_E_LESSTHAN:
      return "a '<' is out of place";
    case WC_E_NAMECHARACTER:
    case WC_E_NAME:
      return "a name holds a character that no name may hold";
    case WC_E_MOREDATA:
      return "there is more after the root element";
    case WC_E_SYNTAX:
      return "the XML is not well-formed";
    default:
      break;
  }
  // The message takes 53 characters with its eight digits, so it fits with its terminator.
  char text[64];
  std::snprintf(text, sizeof text, "the XML is not well-formed (XmlLite error 0x%08lX)",
                static_cast<unsigned long>(hr));
  return text;
}

// Gives 0 when the reader cannot tell the line.
UINT LineOf(IXmlReader* reader) {
  UINT line = 0;
  if (FAILED(reader->GetLineNumber(&line))) line = 0;
  return line;
}

// Names the node the reader is on, element or attribute, without a namespace prefix: x:rom gives
// rom.
std::string LocalName(IXmlReader* reader) {
  const WCHAR* name = nullptr;
  UINT length = 0;
  if (FAILED(reader->GetLocalName(&name, &length))) return std::string();
  return Utf8(name, length);
}

std::string Value(IXmlReader* reader) {
  const WCHAR* value = nullptr;
  UINT length = 0;
  if (FAILED(reader->GetValue(&value, &length))) return std::string();
  return Utf8(value, length);
}

// The attributes of the element the reader is on, as (name, value); the
// reader is back on the element afterwards.
std::vector<std::pair<std::string, std::string>> Attributes(IXmlReader* reader) {
  std::vector<std::pair<std::string, std::string>> out;
  // The end of the attributes is S_FALSE, which is a success code: a test with SUCCEEDED would
  // never leave the loop.
  for (HRESULT hr = reader->MoveToFirstAttribute(); hr == S_OK; hr = reader->MoveToNextAttribute()) {
    out.emplace_back(LocalName(reader), Value(reader));
  }
  // After the loop the reader is still on the last attribute, while the caller goes on to ask it
  // about the element.
  reader->MoveToElement();
  return out;
}

// The first match wins. A missing attribute and an empty one both give an empty string.
std::string Attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                      const char* name) {
  for (const auto& a : attributes) {
    if (a.first == name) return a.second;
  }
  return std::string();
}

}  // namespace

void ReadLogiqxXml(std::string_view content, DatFile& dat) {
  dat.form = DatForm::LogiqxXml;
  ComPtr<IStream> stream;
  // The stream holds its own copy of the bytes; a null pointer means it could not be made.
  stream.p = SHCreateMemStream(reinterpret_cast<const BYTE*>(content.data()),
                               static_cast<UINT>(content.size()));
  ComPtr<IXmlReader> reader;
  if (!stream.p ||
      FAILED(CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.p), nullptr)) ||
      FAILED(reader.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse)) ||
      FAILED(reader.p->SetInput(stream.p))) {
    return Fail(dat, 0, "the system's XML reader (XmlLite) does not start");
  }
  IXmlReader* r = reader.p;

  // Where the walk is: in the header, in a game (with its roms gathered
  // until it ends, since its <serial> may follow them), and which element's
  // text is being taken.
  bool inHeader = false;
  bool inGame = false;
  RawRom game;
  std::size_t gameLine = 0;
  std::size_t games = 0;
  std::vector<RawRom> roms;
  std::string* text = nullptr;
  std::size_t textDepth = 0;
  // Depth of the next element: counted here, as XmlLite's own count for end
  // tags differs between implementations.
  std::size_t depth = 0;

  // Completes the gathered roms with what is known of their game only now, and empties the list so
  // that the next game starts with none.
  auto endGame = [&] {
    for (RawRom& rom : roms) {
      rom.game = game.game;
      rom.gameSerial = game.gameSerial;
      rom.gameIndex = game.gameIndex;
      AddRom(rom, dat);
    }
    if (roms.empty()) WarnNoRom(dat, gameLine, game.game);
    roms.clear();
    inGame = false;
  };

  // In <datafile><game><rom/></game></datafile>, datafile is met at depth 0, game at 1 and rom at
  // 2. The empty rom leaves the depth at 2, and </game> brings it back to 1, which ends the game.
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT hr = r->Read(&type);
    // S_FALSE is the end of the input, not a failure, so FAILED would not catch it.
    if (hr == S_FALSE) break;
    // Roms gathered for a game that is still open are not added.
    if (FAILED(hr)) return Fail(dat, LineOf(r), "the XML does not read: " + Describe(hr));
    if (type == XmlNodeType_Element) {
      const bool empty = r->IsEmptyElement() != FALSE;
      const std::string name = LocalName(r);
      if (depth == 0 && name != "datafile") {
        return Fail(dat, LineOf(r),
                    "the XML is no Logiqx DAT: its root element is <" + name + ">, not <datafile>");
      }
      if (depth == 1) {
        // Set anew at each child of the root, so that a name is taken only from a header.
        inHeader = name == "header" && !empty;
        if (name == "game" || name == "machine") {
          game = RawRom();
          game.gameIndex = games++;
          game.game = Attribute(Attributes(r), "name");
          gameLine = LineOf(r);
          inGame = true;
          // An empty element brings no end tag: without this call the game would pass without its
          // warning.
          if (empty) endGame();
        }
      } else if (depth == 2 && inHeader && name == "name" && !empty) {
        text = &dat.name;
        textDepth = depth;
      } else if (depth == 2 && inGame && name == "serial" && !empty) {
        // The pointer stays good while the text is read, since game is replaced only at the next
        // game's start tag, after this serial has ended.
        text = &game.gameSerial;
        textDepth = depth;
      } else if (depth == 2 && inGame && name == "rom") {
        const auto attributes = Attributes(r);
        RawRom rom;
        rom.name = Attribute(attributes, "name");
        rom.size = Attribute(attributes, "size");
        rom.crc = Attribute(attributes, "crc");
        rom.md5 = Attribute(attributes, "md5");
        rom.sha1 = Attribute(attributes, "sha1");
        rom.serial = Attribute(attributes, "serial");
        rom.status = Attribute(attributes, "status");
        rom.line = LineOf(r);
        roms.push_back(std::move(rom));
      }
      if (!empty) ++depth;
    } else if (type == XmlNodeType_Text || type == XmlNodeType_CDATA) {
      // Text may come in several nodes, so it is appended: TB followed by a CDATA section with RE
      // gives TBRE.
      if (text) *text += Value(r);
    } else if (type == XmlNodeType_EndElement) {
      // Lowered first, so that depth is again what it was at the element's start tag. A serial
      // starts at 2 and its content is at 3; its end tag gives 2, equal to textDepth, and the
      // taking stops. An element nested in it ends at 3 and does not stop it.
      if (depth > 0) --depth;
      if (text && depth == textDepth) text = nullptr;
      if (depth == 1) {
        if (inGame) endGame();
        inHeader = false;
      }
    }
  }
}

}  // namespace dat_reading
}  // namespace vamu
