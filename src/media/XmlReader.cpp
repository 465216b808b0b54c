/*
 * Parses an XML station list into a tree of XmlNode by moving one cursor (pos_) forward through
 * the borrowed text. ReadDocument skips blanks, declarations and comments around a single top
 * element and hands it to ReadElement. ReadElement reads the tag's attributes, then its text,
 * CDATA and child elements, recursing until the matching end tag. Text and attribute values pass
 * through Decode, which turns entities and character references into UTF-8. Every error goes
 * through Fail, which throws ListFormatError with the cursor's line, so a caller gets either the
 * whole tree or an exception.
 */
#include "media/XmlReader.hpp"

#include "common/Text.hpp"
#include "media/Playlist.hpp"

#include <algorithm>
#include <cctype>

namespace zavora {

namespace {

// Deeper XML than any station list needs is refused rather than followed.
constexpr int kMaxXmlDepth = 64;

// Bytes of 0x80 and up count as name characters, so UTF-8 names are read whole without their
// encoding being checked.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Keeps what follows the last colon: "xspf:track" becomes "track" and "a:b:c" becomes "c"; a name
// without a colon is returned as it is.
std::string LocalName(const std::string &name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::string XmlNode::Attribute(std::string_view wanted) const {
  for (const auto &[attribute, value] : attributes)
    if (EqualsIgnoreCase(attribute, wanted)) return value;
  return {};
}

const XmlNode *XmlNode::Child(std::string_view wanted) const {
  for (const auto &child : children)
    if (child->name == wanted) return child.get();
  return nullptr;
}

std::unique_ptr<XmlNode> XmlReader::ReadDocument() {
  std::unique_ptr<XmlNode> root;
  // The comma operator skips blanks before each test, so trailing whitespace after the root ends
  // the loop instead of being read as stray text.
  while (SkipBlanks(), pos_ < text_.size()) {
    if (SkipMarkup()) continue;
    if (root) Fail("Only one top element is allowed in an XML list.");
    if (text_[pos_] != '<') Fail("Text outside the top element.");
    root = ReadElement(0);
  }
  if (!root) throw ListFormatError(Line(), "The XML list is empty.");
  return root;
}

void XmlReader::Fail(const std::string &message) const { throw ListFormatError(Line(), message); }

std::size_t XmlReader::Line() const {
  // Counts the newlines before the cursor, clamped to the text's end, so a cursor past the end
  // still reports the last line.
  return 1 + std::count(text_.begin(), text_.begin() + std::min(pos_, text_.size()), '\n');
}

void XmlReader::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

void XmlReader::SkipPast(std::string_view end, const char *what) {
  std::size_t found = text_.find(end, pos_);
  if (found == std::string_view::npos) Fail(std::string("Unfinished ") + what + ".");
  pos_ = found + end.size();
}

// Declarations, processing instructions and comments; true when one was skipped.
bool XmlReader::SkipMarkup() {
  if (At("<?")) SkipPast("?>", "XML declaration");
  else if (At("<!--")) SkipPast("-->", "comment");
  else if (At("<!")) Fail("Document type declarations are not accepted in a station list.");
  else return false;
  return true;
}

std::string XmlReader::ReadName() {
  std::size_t start = pos_;
  while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
  if (pos_ == start) Fail("An XML element or attribute without a name.");
  return std::string(text_.substr(start, pos_ - start));
}

// Text with its five named entities and character references replaced.
std::string XmlReader::Decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') { out += raw[i]; continue; }
    std::size_t semi = raw.find(';', i);
    // The ';' must come within 12 characters of the '&', so a stray '&' fails here instead of
    // swallowing text up to some distant ';'.
    if (semi == std::string_view::npos || semi - i > 12) Fail("An unfinished XML entity (&...;).");
    std::string_view entity = raw.substr(i + 1, semi - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (!entity.empty() && entity[0] == '#') AppendCodePoint(out, entity.substr(1));
    else Fail("Unknown XML entity &" + std::string(entity) + ";.");
    i = semi;
  }
  return out;
}

void XmlReader::AppendCodePoint(std::string &out, std::string_view digits) {
  std::uint32_t cp = 0;
  const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  // At most seven digits are allowed, which keeps the value far below uint32 overflow, since seven
  // hex digits reach at most 0xFFFFFFF.
  if (digits.empty() || digits.size() > 7) Fail("A bad XML character reference.");
  for (char c : digits) {
    int v = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (v < 0) Fail("A bad XML character reference.");
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("A bad XML character reference.");
  // Writes standard UTF-8. For example, &#233; gives cp 0xE9, which is below 0x800, so two bytes
  // are written: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// At '<' of a start tag: the element, up to and including its end tag.
std::unique_ptr<XmlNode> XmlReader::ReadElement(int depth) {
  // Depth counts from 0 at the root, so 65 levels of nesting are read before this fails.
  if (depth > kMaxXmlDepth) Fail("The XML list is nested too deeply.");
  auto node = std::make_unique<XmlNode>();
  node->line = Line();
  ++pos_;
  const std::string tag = ReadName();
  // The full tag, prefix included, is kept for matching the end tag; only the node gets the local
  // name.
  node->name = LocalName(tag);
  for (;;) {
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("The tag <" + tag + "> is not closed.");
    if (At("/>")) { pos_ += 2; return node; }
    if (text_[pos_] == '>') { ++pos_; break; }
    std::string attribute = ReadName();
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != '=') Fail("The attribute " + attribute + " has no value.");
    ++pos_;
    SkipBlanks();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("The value of " + attribute + " is not quoted.");
    const char quote = text_[pos_++];
    std::size_t end = text_.find(quote, pos_);
    if (end == std::string_view::npos) Fail("The value of " + attribute + " is not closed.");
    std::string value = Decode(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    node->attributes.emplace_back(LocalName(attribute), std::move(value));
  }
  for (;;) {
    if (pos_ >= text_.size()) {
      pos_ = text_.size();
      // Thrown directly rather than through Fail, so the error names the element's opening line
      // instead of the end of the text.
      throw ListFormatError(node->line, "The element <" + tag + "> is never closed.");
    }
    if (At("</")) {
      pos_ += 2;
      std::string closing = ReadName();
      // The end tag must repeat the prefixed name exactly, so <a:x> closed by </b:x> fails even
      // though both local names are x.
      if (closing != tag) Fail("</" + closing + "> closes <" + tag + ">.");
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '>') Fail("The tag </" + closing + "> is not closed.");
      ++pos_;
      return node;
    }
    if (At("<![CDATA[")) {
      pos_ += 9;
      std::size_t end = text_.find("]]>", pos_);
      if (end == std::string_view::npos) Fail("Unfinished CDATA section.");
      node->text += text_.substr(pos_, end - pos_);
      pos_ = end + 3;
      continue;
    }
    if (SkipMarkup()) continue;
    if (text_[pos_] == '<') {
      node->children.push_back(ReadElement(depth + 1));
      continue;
    }
    std::size_t end = text_.find('<', pos_);
    if (end == std::string_view::npos) end = text_.size();
    // Text runs up to the next '<'. Pieces between children and CDATA build up into one text,
    // whitespace included.
    node->text += Decode(text_.substr(pos_, end - pos_));
    pos_ = end;
  }
}

}  // namespace zavora
