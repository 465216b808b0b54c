#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Reads a JSON object whose one large member is Base64 text (an archive
// upload) as it arrives, piece by piece: the Base64 member is decoded into
// the sink as its text comes in, the other top-level text members are kept
// (each up to a small cap), so memory stays small whatever the body's size.
namespace zavora::cloud {

class UploadDecoder {
 public:
  // Receives decoded bytes, in order; may throw (the throw ends the read).
  using Sink = std::function<void(std::string_view bytes)>;

  // `base64_member` names the member that is decoded into `sink`;
  // `max_text` caps every other text member (in bytes).
  UploadDecoder(std::string base64_member, Sink sink, std::size_t max_text = 4096);
  ~UploadDecoder();
  UploadDecoder(const UploadDecoder &) = delete;
  UploadDecoder &operator=(const UploadDecoder &) = delete;

  // Called once, when the Base64 member begins and before any of its bytes
  // reach the sink (the members sent before it are in Texts() and Types()
  // by then). False stops the read: Feed then answers false and Stopped()
  // is true. For a check that must pass before anything is kept.
  void OnBase64Start(std::function<bool()> check);

  // Feeds the next piece of the body. False once the body is known to be
  // bad; Error() then says why.
  bool Feed(std::string_view piece);
  // Ends the body. False when it is incomplete or bad.
  bool Finish();
  const std::string &Error() const noexcept { return error_; }
  // True when the read stopped because the sink threw (the body itself may
  // be sound): the service's fault, not the sender's.
  bool SinkFailed() const noexcept;
  // True when the OnBase64Start check stopped the read.
  bool Stopped() const noexcept;

  // The top-level text members (their values as received, unescaped). A
  // member of another type is in Types() only.
  const std::map<std::string, std::string, std::less<>> &Texts() const noexcept;
  // For every top-level member: "string", "number", "bool", "null",
  // "object" or "array".
  const std::map<std::string, std::string, std::less<>> &Types() const noexcept;
  // Decoded bytes handed to the sink.
  std::size_t DecodedBytes() const noexcept;
  bool SawBase64Member() const noexcept;

  struct Handler;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace zavora::cloud
