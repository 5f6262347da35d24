// A fixdat written through the system's XmlLite, into a stream in memory.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <xmllite.h>

#include <string>

#include "vamu/fixdat.h"

namespace vamu {
namespace fixdat_writing {

namespace {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
};

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// Each step of the writing, stopping at the first that fails.
class Writer {
 public:
  explicit Writer(IXmlWriter* w) : w_(w) {}
  bool ok() const { return ok_; }
  void Start(const wchar_t* name) { Step(w_->WriteStartElement(nullptr, name, nullptr)); }
  void End() { Step(w_->WriteEndElement()); }
  void Element(const wchar_t* name, const std::string& text) {
    Step(w_->WriteElementString(nullptr, name, nullptr, Wide(text).c_str()));
  }
  void Attribute(const char* name, const std::string& value) {
    Step(w_->WriteAttributeString(nullptr, Wide(name).c_str(), nullptr, Wide(value).c_str()));
  }
  void Step(HRESULT hr) {
    if (ok_ && FAILED(hr)) ok_ = false;
  }

 private:
  IXmlWriter* w_;
  bool ok_ = true;
};

}  // namespace

bool WriteDocument(const Document& doc, std::string& xml) {
  ComPtr<IStream> stream;
  ComPtr<IXmlWriter> writer;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p)) ||
      FAILED(CreateXmlWriter(__uuidof(IXmlWriter), reinterpret_cast<void**>(&writer.p), nullptr)) ||
      FAILED(writer.p->SetProperty(XmlWriterProperty_Indent, TRUE)) ||
      FAILED(writer.p->SetOutput(stream.p))) {
    return false;
  }
  Writer w(writer.p);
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
  w.Step(writer.p->Flush());
  if (!w.ok()) return false;

  HGLOBAL memory = nullptr;
  STATSTG stat = {};
  if (FAILED(GetHGlobalFromStream(stream.p, &memory)) || FAILED(stream.p->Stat(&stat, STATFLAG_NONAME))) {
    return false;
  }
  const char* bytes = static_cast<const char*>(GlobalLock(memory));
  if (!bytes) return false;
  xml.assign(bytes, static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  // The text is UTF-8 whether or not the writer marked it so.
  if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) xml.erase(0, 3);
  if (!xml.empty() && xml.back() != '\n') xml += "\r\n";
  return true;
}

}  // namespace fixdat_writing
}  // namespace vamu
