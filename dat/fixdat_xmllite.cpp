// A fixdat written through the system's XmlLite, into a stream in memory.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <xmllite.h>

#include <string>

#include "com_ptr.h"
#include "vamu/fixdat.h"

namespace vamu {
namespace fixdat_writing {

namespace {

// Writes the fixdat with XmlLite into a stream in memory, then copies the stream's bytes into the
// caller's string. A one-element trial document first shows whether the system's writer escapes
// markup itself, and the Writer class escapes values only where it does not. Writer also remembers
// a failure, so one check after the last step covers them all. The caller's string is not touched
// until that check has passed.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures, in UTF-16 units; the second fills a string of just that size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// XML's markup characters as references, for a writer that passes values
// on as they are (Wine's XmlLite does, Windows' own escapes them).
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool Start(ComPtr<IStream>& stream, ComPtr<IXmlWriter>& writer) {
  // TRUE lets the stream free its memory when it is released, so the bytes must be copied out
  // while it is still held.
  return SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p)) &&
         SUCCEEDED(CreateXmlWriter(__uuidof(IXmlWriter), reinterpret_cast<void**>(&writer.p), nullptr)) &&
         SUCCEEDED(writer.p->SetProperty(XmlWriterProperty_Indent, TRUE)) &&
         SUCCEEDED(writer.p->SetOutput(stream.p));
}

bool Contents(IStream* stream, std::string& out) {
  HGLOBAL memory = nullptr;
  STATSTG stat = {};
  // The size comes from Stat because the memory block may be larger than what was written to it.
  if (FAILED(GetHGlobalFromStream(stream, &memory)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  const char* bytes = static_cast<const char*>(GlobalLock(memory));
  if (!bytes) return false;
  out.assign(bytes, static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return true;
}

// Whether this system's writer escapes an attribute value itself.
bool WriterEscapes() {
  ComPtr<IStream> stream;
  ComPtr<IXmlWriter> writer;
  std::string probe;
  // Writes an element a whose attribute b is a bare &. Finding &amp; in the result means the
  // writer escapes. If a step fails the answer is false, and values are then escaped here.
  return Start(stream, writer) && SUCCEEDED(writer.p->WriteStartElement(nullptr, L"a", nullptr)) &&
         SUCCEEDED(writer.p->WriteAttributeString(nullptr, L"b", nullptr, L"&")) &&
         SUCCEEDED(writer.p->WriteEndElement()) && SUCCEEDED(writer.p->Flush()) && Contents(stream.p, probe) &&
         probe.find("&amp;") != std::string::npos;
}

// Each step of the writing, stopping at the first that fails.
class Writer {
 public:
  Writer(IXmlWriter* w, bool escapes) : w_(w), escapes_(escapes) {}
  bool ok() const { return ok_; }
  void Start(const wchar_t* name) { Step(w_->WriteStartElement(nullptr, name, nullptr)); }
  void End() { Step(w_->WriteEndElement()); }
  void Element(const wchar_t* name, const std::string& text) {
    // Escaping comes before the conversion to UTF-16: where the writer does not escape, "A & B" is
    // passed as "A &amp; B". The temporary wide string lives until the call has returned.
    Step(w_->WriteElementString(nullptr, name, nullptr, Wide(escapes_ ? text : Escaped(text)).c_str()));
  }
  void Attribute(const char* name, const std::string& value) {
    Step(w_->WriteAttributeString(nullptr, Wide(name).c_str(), nullptr,
                                  Wide(escapes_ ? value : Escaped(value)).c_str()));
  }
  // ok_ only ever goes from true to false. The write is made before Step sees its result, so later
  // writes are still attempted after a failure, but their success cannot hide it.
  void Step(HRESULT hr) {
    if (ok_ && FAILED(hr)) ok_ = false;
  }

 private:
  IXmlWriter* w_;
  bool escapes_;
  bool ok_ = true;
};

}  // namespace

bool WriteDocument(const Document& doc, std::string& xml) {
  ComPtr<IStream> stream;
  ComPtr<IXmlWriter> writer;
  if (!Start(stream, writer)) return false;
  // The trial uses a stream and writer of its own, so nothing of it gets into this document.
  Writer w(writer.p, WriterEscapes());
  w.Step(writer.p->WriteStartDocument(XmlStandalone_Omit));
  w.Step(writer.p->WriteDocType(L"datafile", Wide(kDoctypePublic).c_str(), Wide(kDoctypeSystem).c_str(), nullptr));
  w.Start(L"datafile");
  w.Start(L"header");
  w.Element(L"name", doc.name);
  w.Element(L"description", doc.name);
  w.Element(L"date", doc.date);
  w.End();
  for (const Game& g : doc.games) {
    w.Start(L"game");
    w.Attribute("name", g.name);
    w.Element(L"description", g.name);
    for (const Attributes& rom : g.roms) {
      w.Start(L"rom");
      for (const auto& [name, value] : rom) w.Attribute(name, value);
      w.End();
    }
    w.End();
  }
  w.End();
  w.Step(writer.p->WriteEndDocument());
  // The writer buffers its output: without the flush, Contents could miss the end of the document.
  w.Step(writer.p->Flush());
  if (!w.ok()) return false;

  if (!Contents(stream.p, xml)) return false;
  // The text is UTF-8 whether or not the writer marked it so.
  if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) xml.erase(0, 3);
  // Ends the text with a line break unless it already has one.
  if (!xml.empty() && xml.back() != '\n') xml += "\r\n";
  return true;
}

}  // namespace fixdat_writing
}  // namespace vamu
