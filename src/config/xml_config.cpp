// Reading, changing and writing the configuration document.
#include "config/xml_config.h"


#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/common_utility.h"
#include "transport/data_paths.h"
#include "platform/text.h"

namespace vid {
namespace {

// Comments, processing instructions, the declaration, CDATA, DOCTYPE and whitespace-only text are
// deliberately not kept: the file is only ever written back with elements, attributes and text.
constexpr unsigned int kParseOptions = pugi::parse_escapes | pugi::parse_eol;
constexpr unsigned int kFormatOptions = pugi::format_indent | pugi::format_indent_attributes;

// ASCII case folding only: bytes of the narrow encoding above 0x7F compare exactly.
bool NamesEqual(const char* a, const char* b) {
  const auto fold = [](unsigned char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  for (;; ++a, ++b) {
    const unsigned char x = fold(static_cast<unsigned char>(*a));
    const unsigned char y = fold(static_cast<unsigned char>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

pugi::xml_attribute FindAttribute(pugi::xml_node node, const char* name) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (NamesEqual(attribute.name(), name)) return attribute;
  }
  return {};
}

}  // namespace

XMLParser g_ConfigDocument;

XMLNode XMLNode::FindChild(const char* name) const {
  if (name == nullptr) return {};
  for (pugi::xml_node child : node_.children()) {
    if (child.type() == pugi::node_element && NamesEqual(child.name(), name)) return XMLNode(child);
  }
  return {};
}

XMLNode XMLNode::AddChild(const char* name) {
  if (name == nullptr) return {};
  const pugi::xml_node_type type = node_.type();
  if (type != pugi::node_document && type != pugi::node_element) return {};
  return XMLNode(node_.append_child(name));
}

std::string XMLNode::GetAttribute(const char* name, const char* fallback) const {
  const pugi::xml_attribute attribute =
      name != nullptr ? FindAttribute(node_, name) : pugi::xml_attribute();
  if (attribute) return attribute.value();
  return fallback != nullptr ? fallback : "";
}

bool XMLNode::SetAttribute(const char* name, const char* value) {
  if (name == nullptr || !node_) return true;
  pugi::xml_attribute attribute = FindAttribute(node_, name);
  if (!attribute && node_.type() == pugi::node_element) attribute = node_.append_attribute(name);
  if (attribute && value != nullptr) attribute.set_value(value);
  return true;
}

std::u16string ConfigFilePath() {
  // Beside the program as the window has always kept it, or the user's configuration folder for an
  // installed program (data_paths.h); that folder is made here so that the first save succeeds.
  const PathEnvironment env = CurrentPathEnvironment();
  const std::string path = ConfigFileLocation(env);
  if (path.empty()) return {};
  const std::string folder = path.substr(0, path.rfind('/'));
  if (folder != env.programFolder) MakeFolders(folder);
  return Utf8ToUtf16(path).value_or(std::u16string());
}

void LoadConfigFile(XMLParser& doc, const std::u16string& path) {
  std::uint8_t* data = nullptr;
  const int size = ReadFileDataW(path.c_str(), &data);
  if (data == nullptr) return;
  // The result is not examined on purpose: after an error the document keeps every node parsed
  // before it, which is what a damaged file should still give.
  doc.Document().load_buffer(data, static_cast<std::size_t>(size), kParseOptions,
                             pugi::encoding_auto);
  ReleaseFileData(data);
}

void SaveConfigFile(const XMLParser& doc, const std::u16string& path) {
  const std::optional<std::string> narrow = Utf16ToUtf8(path);
  if (!narrow || narrow->empty()) return;
#ifdef _WIN32
  // The C runtime reads a narrow name in the ANSI code page: the wide name reaches every file.
  std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"wb");
#else
  std::FILE* file = std::fopen(narrow->c_str(), "wb");
#endif
  if (file == nullptr) return;
  pugi::xml_writer_file writer(file);
  doc.Document().save(writer, "\t", kFormatOptions, pugi::encoding_utf8);
  std::fclose(file);
}

void LoadConfigFile() {
  const std::u16string path = ConfigFilePath();
  if (!path.empty()) LoadConfigFile(g_ConfigDocument, path);
}

void SaveConfigFile() {
  const std::u16string path = ConfigFilePath();
  if (!path.empty()) SaveConfigFile(g_ConfigDocument, path);
}

bool EnsureAppConfig(XMLParser& doc) {
  XMLNode root = doc.GetRoot();
  if (!root.FindChild("AppConfig").IsEmpty()) return false;
  root.AddChild("AppConfig");
  return true;
}

std::string ReadLanguageCode(const XMLParser& doc) {
  return doc.GetRoot().FindChild("AppConfig").GetAttribute("Language", "CHS");
}

}  // namespace vid
