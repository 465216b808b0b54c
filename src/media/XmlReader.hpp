#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small XML reader, enough for the XSPF and OPML station lists a person
// imports: elements, attributes, text, CDATA, the five named entities and
// character references. Document type declarations are refused (no entity
// of the list's own is ever expanded), and so is nesting deeper than any
// station list needs. Pure code.
namespace zavora {

struct XmlNode {
  std::string name;  // local name, without a namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<XmlNode>> children;
  std::size_t line = 0;

  // The value of an attribute by its local name (case-insensitive), or empty.
  std::string Attribute(std::string_view wanted) const;
  // The first child element named `wanted`, or null.
  const XmlNode *Child(std::string_view wanted) const;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // The root element with everything inside it. Throws ListFormatError
  // (media/Playlist.hpp), with the line where reading stopped, on error.
  std::unique_ptr<XmlNode> ReadDocument();

 private:
  [[noreturn]] void Fail(const std::string &message) const;
  std::size_t Line() const;
  bool At(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  void SkipBlanks();
  void SkipPast(std::string_view end, const char *what);
  bool SkipMarkup();
  std::string ReadName();
  std::string Decode(std::string_view raw);
  void AppendCodePoint(std::string &out, std::string_view digits);
  std::unique_ptr<XmlNode> ReadElement(int depth);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace zavora
