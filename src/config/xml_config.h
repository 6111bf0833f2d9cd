// The configuration document ("config.xml" beside the executable) and the two thin wrappers over
// pugixml through which the program reads and changes it. Names are matched ignoring ASCII letter
// case, first match only; values are narrow text kept byte for byte.
#pragma once

#include <pugixml.hpp>
#include <string>

namespace vid {

// A node handle, possibly empty. Copied freely; it never owns or frees the document, and every
// operation on an empty handle finds nothing and changes nothing.
class XMLNode {
 public:
  XMLNode() = default;
  explicit XMLNode(pugi::xml_node node) : node_(node) {}
  XMLNode(const XMLNode&) = default;
  XMLNode& operator=(const XMLNode&) = default;
  virtual ~XMLNode() = default;

  bool IsEmpty() const { return !node_; }
  pugi::xml_node Handle() const { return node_; }

  // The first child element whose name equals name ignoring case, or an empty handle.
  XMLNode FindChild(const char* name) const;

  // Appends a new element named name as the last child of this document or element node; the new
  // element, or an empty handle when nothing was added.
  XMLNode AddChild(const char* name);

  // The value of the first attribute named name (ignoring case): the empty text for an attribute
  // without a value, fallback (null counts as empty) when there is no such attribute.
  std::string GetAttribute(const char* name, const char* fallback) const;

  // Gives the first attribute named name (ignoring case) the value, appending the attribute to an
  // element that has none. A null value changes no value (an appended attribute stays empty).
  // Always returns true.
  bool SetAttribute(const char* name, const char* value);

 private:
  pugi::xml_node node_;
};

// Owns one document.
class XMLParser {
 public:
  XMLParser() = default;
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;
  virtual ~XMLParser() = default;

  // The document node.
  XMLNode GetRoot() const { return XMLNode(document_.root()); }

  pugi::xml_document& Document() { return document_; }
  const pugi::xml_document& Document() const { return document_; }

 private:
  pugi::xml_document document_;
};

// The configuration document: one object for the whole process, constructed before main and
// destroyed after it without writing the file. Only the main thread uses it.
extern XMLParser g_ConfigDocument;

// "config.xml" in the executable's folder; the empty text when that folder cannot be found.
std::u16string ConfigFilePath();

// Reads the file at path into doc. A missing, empty or unreadable file leaves doc as it was; a
// malformed one leaves in doc what was parsed before the error. Nothing is reported.
void LoadConfigFile(XMLParser& doc, const std::u16string& path);

// Writes doc to path (UTF-8, TAB indent, one attribute per line, LF line ends). A file that cannot
// be opened is silently not written.
void SaveConfigFile(const XMLParser& doc, const std::u16string& path);

// The same on g_ConfigDocument and ConfigFilePath().
void LoadConfigFile();
void SaveConfigFile();

// Adds a top-level AppConfig element when doc has none. Returns true when it added one (start-up
// then saves the file).
bool EnsureAppConfig(XMLParser& doc);

// The Language attribute of the first top-level AppConfig element: "CHS" when either is missing,
// the empty text for an empty value, otherwise the value as written (not case-folded).
std::string ReadLanguageCode(const XMLParser& doc);

}  // namespace vid
