/*
 * Builds gzip output with zlib in two ways. A whole text goes through one deflate stream with
 * zlib's gzip wrapper. Pieces are compressed as raw deflate ending in a full flush, then stitched
 * into one member: a fixed header, the pieces, a shared closing empty block, and a trailer whose
 * CRC-32 is combined from the pieces' own. DeflateStream owns each zlib stream and runs the
 * slice-and-grow output loop that both paths share. Gunzip inflates one or more members with a cap
 * on output size.
 */
#include "outside/Deflate.hpp"

#include <zlib.h>

#include <limits>

namespace zavora {

namespace {

// Raw deflate: negative window bits. gzip wrapper: 16 + window bits.
constexpr int kRawWindowBits = -15;
// By zlib's convention, 15 window bits plus 16 asks for a gzip header and trailer instead of
// zlib's own.
constexpr int kGzipWindowBits = 16 + 15;
constexpr int kMemoryLevel = 8;
// zlib takes lengths as uInt: larger inputs are fed in slices of this size.
constexpr std::size_t kSlice = std::size_t(1) << 30;

// One deflate stream, ended on every path out.
class DeflateStream {
 public:
  DeflateStream(int level, int window_bits) {
    // A failed start throws from the constructor, so the destructor never runs, and deflateEnd is
    // only ever called on an initialised stream.
    int rc = deflateInit2(&stream_, level, Z_DEFLATED, window_bits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw DeflateError(std::string("Compression could not start: ") + zError(rc));
  }
  DeflateStream(const DeflateStream &) = delete;
  DeflateStream &operator=(const DeflateStream &) = delete;
  ~DeflateStream() { deflateEnd(&stream_); }

  // Compresses all of `text` and ends with `flush` (Z_FULL_FLUSH or Z_FINISH).
  std::string Run(std::string_view text, int flush) {
    std::string out;
    // Starts with zlib's worst-case bound for the first slice plus a 64-byte margin; the inner
    // loop doubles the buffer whenever fewer than 64 bytes of room remain.
    out.resize(deflateBound(&stream_, uLong(std::min(text.size(), kSlice))) + 64);
    std::size_t written = 0;
    std::size_t consumed = 0;
    for (;;) {
      std::size_t slice = std::min(text.size() - consumed, kSlice);
      bool last = consumed + slice == text.size();
      stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data() + consumed));
      stream_.avail_in = uInt(slice);
      int mode = last ? flush : Z_NO_FLUSH;
      for (;;) {
        if (out.size() - written < 64) out.resize(out.size() * 2);
        stream_.next_out = reinterpret_cast<Bytef *>(out.data() + written);
        std::size_t room = std::min(out.size() - written, std::size_t(std::numeric_limits<uInt>::max()));
        stream_.avail_out = uInt(room);
        int rc = deflate(&stream_, mode);
        written += room - stream_.avail_out;
        if (rc == Z_STREAM_ERROR) throw DeflateError("Compression failed.");
        // With Z_FINISH the stream is done only at Z_STREAM_END. With any other mode, room left
        // over means deflate took all input and emitted what the flush asks; a full buffer may
        // hide pending output, so the loop runs again with more room.
        if (mode == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_out != 0) break;
      }
      consumed += slice;
      if (last) break;
    }
    out.resize(written);
    return out;
  }

 private:
  z_stream stream_{};
};

std::uint32_t Crc32(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    std::size_t slice = std::min(text.size() - at, kSlice);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(text.data() + at), uInt(slice));
  }
  return std::uint32_t(crc);
}

void AppendLittleEndian32(std::string &out, std::uint32_t value) {
  // Least significant byte first, as the gzip trailer stores it: 0x12345678 is written as 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// The final empty block that closes joined pieces, as zlib writes it.
const std::string &FinalBlock() {
  // An empty text finished on a raw stream yields only the closing empty block; it is built once
  // on first use and kept.
  static const std::string block = DeflateStream(kDeflateDefaultLevel, kRawWindowBits).Run({}, Z_FINISH);
  return block;
}

// RFC 1952 section 2.3: no name, no time, no extra flags, OS "unknown".
constexpr char kGzipHeader[10] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\xff'};

}  // namespace

DeflatePiece DeflatePieceOf(std::string_view text, int level) {
  DeflatePiece piece;
  piece.data = DeflateStream(level, kRawWindowBits).Run(text, Z_FULL_FLUSH);
  // A piece is kept: without this it would keep the room made for the worst
  // case, as much as the text itself.
  piece.data.shrink_to_fit();
  piece.crc = Crc32(text);
  piece.length = text.size();
  return piece;
}

std::string GzipFromPieces(const std::vector<const DeflatePiece *> &pieces) {
  const std::string &final_block = FinalBlock();
  // The 10 header bytes, the closing block, the 8-byte trailer and every piece, so the reserve
  // matches the result exactly.
  std::size_t size = sizeof kGzipHeader + final_block.size() + 8;
  for (const DeflatePiece *piece : pieces) size += piece->data.size();
  std::string out;
  out.reserve(size);
  out.append(kGzipHeader, sizeof kGzipHeader);
  // crc32 with a null buffer gives the CRC of nothing (0); combining from it with each piece's CRC
  // and length gives the CRC of the joined texts.
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t length = 0;
  for (const DeflatePiece *piece : pieces) {
    out += piece->data;
    crc = crc32_combine(crc, piece->crc, z_off_t(piece->length));
    length += piece->length;
  }
  out += final_block;
  AppendLittleEndian32(out, std::uint32_t(crc));
  AppendLittleEndian32(out, std::uint32_t(length));  // the length modulo 2^32
  return out;
}

std::string Gzip(std::string_view text, int level) {
  return DeflateStream(level, kGzipWindowBits).Run(text, Z_FINISH);
}

std::string Gunzip(std::string_view data, std::size_t max_length) {
  // All input goes to inflate at once as one uInt, so it must stay under 2^30 bytes.
  if (data.size() >= kSlice) throw DeflateError("Compressed data is too large.");
  z_stream stream{};
  int rc = inflateInit2(&stream, kGzipWindowBits);
  if (rc != Z_OK) throw DeflateError(std::string("Decompression could not start: ") + zError(rc));
  struct End {
    z_stream *s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  stream.avail_in = uInt(data.size());
  std::string out;
  char buffer[65536];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - stream.avail_out;
    // Checked before appending, so the result never grows past max_length.
    if (out.size() + produced > max_length) throw DeflateError("Decompressed data is too large.");
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      if (stream.avail_in == 0) return out;
      // Input left after a member's end is read as the start of the next member.
      inflateReset(&stream);  // another member follows
      continue;
    }
    // Z_BUF_ERROR with the input used up means the data stopped mid-stream; with input left it
    // only means the output buffer filled, and the loop goes on.
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) throw DeflateError("Compressed data ends early.");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw DeflateError(std::string("Damaged compressed data: ") + (stream.msg ? stream.msg : zError(rc)));
  }
}

}  // namespace zavora
