#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// gzip (RFC 1952) over zlib, including gzip members joined from pieces that
// were compressed apart: each piece is a raw deflate stream (RFC 1951) ending
// in a full flush, so it ends on a byte boundary, holds no final block and
// refers to nothing before it. Pieces laid end to end, closed by one final
// empty block, form one valid deflate stream; the member's CRC-32 is
// crc32_combine of the pieces' CRCs. A document whose parts change one at a
// time keeps the compressed form of the others and compresses only the part
// that changed.
namespace zavora {

class DeflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// zlib's own levels: 1 fastest, 9 smallest; 6 is gzip's default.
inline constexpr int kDeflateDefaultLevel = 6;

struct DeflatePiece {
  std::string data;          // raw deflate blocks, ending in a full flush
  std::uint32_t crc = 0;     // CRC-32 of the uncompressed bytes
  std::uint64_t length = 0;  // uncompressed length
};

// Compresses `text` into one piece. Throws DeflateError on error.
DeflatePiece DeflatePieceOf(std::string_view text, int level = kDeflateDefaultLevel);

// The gzip member whose data is `pieces` in order. Throws DeflateError when
// zlib fails.
std::string GzipFromPieces(const std::vector<const DeflatePiece *> &pieces);

// `text` as one gzip member. Throws DeflateError on error.
std::string Gzip(std::string_view text, int level = kDeflateDefaultLevel);

// The uncompressed bytes of a gzip member, or of several in a row. Throws
// DeflateError on damaged or truncated data, or when the result would exceed
// `max_length`.
std::string Gunzip(std::string_view data, std::size_t max_length = std::size_t(1) << 30);

}  // namespace zavora
