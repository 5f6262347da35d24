// A fixdat written through pugixml.
#include <pugixml.hpp>

#include "vamu/fixdat.h"

namespace vamu {
namespace fixdat_writing {

namespace {

// Builds the whole fixdat as a pugixml tree, with the declaration and document type ahead of the
// root, then saves it as UTF-8 into the caller's string through a small writer class.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  // pugixml may hand over the output in several pieces, so each is appended; whatever the string
  // held before stays in front.
  void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

}  // namespace

bool WriteDocument(const Document& doc, std::string& xml) {
  pugi::xml_document d;
  pugi::xml_node decl = d.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  pugi::xml_node type = d.append_child(pugi::node_doctype);
  // A doctype node's value is everything between <!DOCTYPE and the closing bracket, so the quotes
  // are put in here.
  type.set_value((std::string("datafile PUBLIC \"") + kDoctypePublic + "\" \"" + kDoctypeSystem + "\"").c_str());
  pugi::xml_node root = d.append_child("datafile");
  pugi::xml_node header = root.append_child("header");
  header.append_child("name").text() = doc.name.c_str();
  header.append_child("description").text() = doc.name.c_str();
  header.append_child("date").text() = doc.date.c_str();
  for (const Game& g : doc.games) {
    pugi::xml_node game = root.append_child("game");
    // Values go in unescaped: pugixml turns & into &amp; when it saves.
    game.append_attribute("name") = g.name.c_str();
    game.append_child("description").text() = g.name.c_str();
    for (const Attributes& rom : g.roms) {
      pugi::xml_node r = game.append_child("rom");
      for (const auto& [name, value] : rom) r.append_attribute(name) = value.c_str();
    }
  }
  StringWriter writer(xml);
  d.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
  return true;
}

}  // namespace fixdat_writing
}  // namespace vamu
