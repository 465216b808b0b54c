/*
 * Streams a JSON request body through a Boost.JSON basic_parser whose Handler tracks the nesting
 * depth and the current top-level key. The named Base64 member's text is collected into chunks,
 * decoded in whole groups of four and passed to the sink as it arrives. Other top-level text
 * members are kept up to max_text bytes, and each top-level member's type is recorded. A refusal
 * stores its reason in the handler and sets a syntax error code, which stops the parser. Feed and
 * Finish turn that into error_, using a generic message when no reason was stored, and once either
 * fails, failed_ makes every later call answer false.
 */
#include "cloud/UploadDecoder.hpp"

#include "outside/Base64.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zavora::cloud {

namespace {

namespace json = boost::json;
using ErrorCode = boost::system::error_code;

// Base64 arrives in pieces of any length: whole groups of four are decoded
// from this many characters at a time.
constexpr std::size_t kBase64Chunk = 256 * 1024;

// Thrown by DecodePending for bad Base64, then caught in Base64Part or StringPiece and turned into
// a refusal, so it never leaves the parser.
class BodyRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// These texts are copied into the handler's `refusal` and from there into Error().
constexpr std::string_view kNotObject = "The request body must be a JSON object.";
constexpr std::string_view kBadBase64 = "The backup data is not valid Base64.";
constexpr std::string_view kIncomplete = "The request body ended early (incomplete JSON or Base64).";
constexpr std::string_view kTextTooLong = "A text member of the request is too long.";

}  // namespace

// Callback interface for basic_parser. Of the four limits the parser reads, only keys are bounded
// (256 characters), so other text is capped by max_text and the Base64 member's size is left to
// the sink.
struct UploadDecoder::Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = 256;
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::string base64_member;
  Sink sink;
  std::function<bool()> on_base64_start;
  bool stopped = false;
  std::size_t max_text = 0;

  // Values at depth 0 are refused, and keys, types and texts are tracked only at depth 1.
  int depth = 0;  // 1 inside the top-level object
  std::string key;
  bool in_base64 = false;
  bool base64_done = false;
  bool saw_base64 = false;
  std::string pending;  // Base64 characters not yet decoded (fewer than a chunk)
  std::string bytes;    // room for a chunk's decoded bytes, reused
  bool padded = false;  // a group with "=" was decoded: nothing may follow
  // Counts the bytes handed to the sink, not the Base64 characters read.
  std::size_t decoded = 0;
  std::string text;  // the current top-level text member
  std::string refusal;
  bool sink_failed = false;
  // Keyed by member name; a repeated key overwrites the earlier entry.
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::string, std::less<>> types;

  // Always answers false, so a callback can end with `return Refuse(...)`.
  bool Refuse(std::string_view why, ErrorCode &ec) {
    refusal = std::string(why);
    ec = json::error::syntax;  // any error stops the parser; `refusal` says why
    return false;
  }
  bool TopLevelValue(std::string_view type, ErrorCode &ec) {
    if (depth == 0) return Refuse(kNotObject, ec);
    if (depth == 1) types[key] = std::string(type);
    return true;
  }

  // With last false, only whole groups are taken: 262145 pending characters decode 262144 and keep
  // 1. With last true, everything left must form whole groups, so 10 leftover characters are
  // refused. After a padded group, any further group is refused.
  void DecodePending(bool last) {
    std::size_t whole = last ? pending.size() : pending.size() - pending.size() % 4;
    if (whole == 0) return;
    if (padded || (last && whole % 4 != 0)) throw BodyRefused(std::string(kBadBase64));
    std::string_view groups(pending.data(), whole);
    // "=" pads the last group of the whole text only.
    std::size_t pad = groups.find('=');
    if (pad != std::string_view::npos && pad < groups.size() - 4) throw BodyRefused(std::string(kBadBase64));
    // Grown to three bytes per group and never shrunk, so one buffer serves every chunk.
    if (bytes.size() < groups.size() / 4 * 3) bytes.resize(groups.size() / 4 * 3);
    std::optional<std::size_t> length = DecodeBase64GroupsTo(groups, bytes.data());
    if (!length) throw BodyRefused(std::string(kBadBase64));
    padded = groups.back() == '=';
    decoded += *length;
    // A throw from the sink is marked here and rethrown. The callers turn it into a refusal that
    // carries its what() text, and SinkFailed() then reports it.
    try {
      sink(std::string_view(bytes.data(), *length));
    } catch (...) {
      sink_failed = true;
      throw;
    }
    // Characters are dropped only after the sink took their bytes.
    pending.erase(0, whole);
  }
  bool Base64Part(std::string_view part, ErrorCode &ec) {
    try {
      // Line breaks and blanks are allowed between groups (MIME style); the
      // runs between them are taken whole.
      auto blank = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; };
      std::size_t at = 0;
      while (at < part.size()) {
        if (blank(part[at])) {
          ++at;
          continue;
        }
        // The run ends at the first blank (memchr scans fast) or where the
        // chunk is full.
        const std::size_t room = kBase64Chunk - std::min(pending.size(), kBase64Chunk);
        std::size_t end = std::min(part.size(), at + room);
        // Each blank found in the run moves `end` back, so the run stops at the earliest one.
        for (char c : {'\n', '\r', ' ', '\t'})
          if (const void *hit = std::memchr(part.data() + at, c, end - at))
            end = std::size_t(static_cast<const char *>(hit) - part.data());
        pending.append(part.data() + at, end - at);
        at = end;
        // A remainder that is not a whole group stays pending for later pieces or the final flush.
        if (pending.size() >= kBase64Chunk) DecodePending(false);
      }
      return true;
    } catch (const BodyRefused &refused) {
      return Refuse(refused.what(), ec);
    } catch (const std::exception &error) {
      return Refuse(error.what(), ec);
    }
  }

  bool on_document_begin(ErrorCode &) { return true; }
  bool on_document_end(ErrorCode &) { return true; }
  // The root object is at depth 0 and is not a member, so only a nested object records a type. A
  // nesting of 64 levels is refused.
  bool on_object_begin(ErrorCode &ec) {
    if (depth >= 1 && !TopLevelValue("object", ec)) return false;
    ++depth;
    return depth < 64 || Refuse(kNotObject, ec);
  }
  // Back at depth 1 the member is finished, so the next key starts from empty.
  bool on_object_end(std::size_t, ErrorCode &) {
    if (--depth == 1) key.clear();
    return true;
  }
  // An array at depth 0 is refused through TopLevelValue, because the body must be an object.
  bool on_array_begin(ErrorCode &ec) {
    if (!TopLevelValue("array", ec)) return false;
    ++depth;
    return depth < 64 || Refuse(kNotObject, ec);
  }
  bool on_array_end(std::size_t, ErrorCode &) {
    if (--depth == 1) key.clear();
    return true;
  }
  // Keys may come in parts; each part is appended to the key, which was cleared after the previous
  // value.
  bool on_key_part(json::string_view part, std::size_t, ErrorCode &) {
    if (depth == 1) key.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, ErrorCode &) {
    if (depth == 1) key.append(part.data(), part.size());
    return true;
  }
  bool StringPiece(json::string_view part, bool last, ErrorCode &ec) {
    if (depth == 0) return Refuse(kNotObject, ec);
    // Only the first member with this name is decoded. A repeat after base64_done takes the text
    // path and is capped by max_text.
    if (depth == 1 && key == base64_member && !base64_done) {
      // saw_base64 is false only for the first piece, so the check runs once, before any byte
      // reaches the sink.
      if (!saw_base64 && on_base64_start && !on_base64_start()) {
        stopped = true;
        return Refuse("The upload was refused.", ec);
      }
      saw_base64 = true;
      if (!Base64Part({part.data(), part.size()}, ec)) return false;
      // The string's last piece flushes what is pending, which must form whole groups.
      if (last) {
        try {
          DecodePending(true);
        } catch (const std::exception &error) {
          return Refuse(error.what(), ec);
        }
        base64_done = true;
        types[key] = "string";
        key.clear();
      }
      return true;
    }
    if (depth == 1) {
      // The cap counts the whole value across its parts: with max_text 4096, 4000 bytes held plus
      // a 200-byte part is refused.
      if (text.size() + part.size() > max_text) return Refuse(kTextTooLong, ec);
      text.append(part.data(), part.size());
      if (last) {
        types[key] = "string";
        texts[key] = std::move(text);
        text.clear();
      }
    }
    // Strings deeper than depth 1 are ignored, and only a top-level value clears the key.
    if (last && depth == 1) key.clear();
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, ErrorCode &ec) { return StringPiece(part, false, ec); }
  bool on_string(json::string_view part, std::size_t, ErrorCode &ec) { return StringPiece(part, true, ec); }
  bool Scalar(std::string_view type, ErrorCode &ec) {
    if (!TopLevelValue(type, ec)) return false;
    if (depth == 1) key.clear();
    return true;
  }
  // Number parts are ignored; the final on_int64, on_uint64 or on_double callback records the
  // type.
  bool on_number_part(json::string_view, ErrorCode &) { return true; }
  bool on_int64(std::int64_t, json::string_view, ErrorCode &ec) { return Scalar("number", ec); }
  bool on_uint64(std::uint64_t, json::string_view, ErrorCode &ec) { return Scalar("number", ec); }
  bool on_double(double, json::string_view, ErrorCode &ec) { return Scalar("number", ec); }
  bool on_bool(bool, ErrorCode &ec) { return Scalar("bool", ec); }
  bool on_null(ErrorCode &ec) { return Scalar("null", ec); }
  bool on_comment_part(json::string_view, ErrorCode &) { return true; }
  bool on_comment(json::string_view, ErrorCode &) { return true; }
};

// The handler is built inside basic_parser with default parse options, so its settings are filled
// in afterwards through handler().
struct UploadDecoder::Parser {
  json::basic_parser<Handler> parser;
  Parser(std::string member, Sink sink, std::size_t max_text) : parser(json::parse_options{}) {
    Handler &handler = parser.handler();
    handler.base64_member = std::move(member);
    handler.sink = std::move(sink);
    handler.max_text = max_text;
  }
};

UploadDecoder::UploadDecoder(std::string base64_member, Sink sink, std::size_t max_text)
    : parser_(std::make_unique<Parser>(std::move(base64_member), std::move(sink), max_text)) {}

UploadDecoder::~UploadDecoder() = default;

// Stored on the handler; it takes effect only if it is set before the Base64 member's first piece
// is parsed.
void UploadDecoder::OnBase64Start(std::function<bool()> check) {
  parser_->parser.handler().on_base64_start = std::move(check);
}

// write_some with `more` true lets the parser wait for further input. When no refusal was stored,
// the error came from the JSON syntax itself.
bool UploadDecoder::Feed(std::string_view piece) {
  if (failed_) return false;
  ErrorCode ec;
  parser_->parser.write_some(true, piece.data(), piece.size(), ec);
  if (!ec) return true;
  failed_ = true;
  const std::string &refusal = parser_->parser.handler().refusal;
  error_ = refusal.empty() ? "The request body is not valid JSON." : refusal;
  return false;
}

// `more` false ends the input. done() is also required, so a body such as {"a": counts as
// incomplete.
bool UploadDecoder::Finish() {
  if (failed_) return false;
  ErrorCode ec;
  parser_->parser.write_some(false, nullptr, 0, ec);
  if (ec || !parser_->parser.done()) {
    failed_ = true;
    const std::string &refusal = parser_->parser.handler().refusal;
    error_ = !refusal.empty() ? refusal : std::string(kIncomplete);
    return false;
  }
  return true;
}

// References into the handler, valid for as long as the decoder lives.
const std::map<std::string, std::string, std::less<>> &UploadDecoder::Texts() const noexcept {
  return parser_->parser.handler().texts;
}
const std::map<std::string, std::string, std::less<>> &UploadDecoder::Types() const noexcept {
  return parser_->parser.handler().types;
}
std::size_t UploadDecoder::DecodedBytes() const noexcept { return parser_->parser.handler().decoded; }
bool UploadDecoder::SawBase64Member() const noexcept { return parser_->parser.handler().saw_base64; }
bool UploadDecoder::SinkFailed() const noexcept { return parser_->parser.handler().sink_failed; }
bool UploadDecoder::Stopped() const noexcept { return parser_->parser.handler().stopped; }

}  // namespace zavora::cloud
