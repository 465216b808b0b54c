/*
 * Checks the media text helpers: SafeMediaName, which turns any name and extension into one file
 * name for the media folder, IsWebAddress, which accepts only http and https links, and the
 * mapping from extensions to audio MIME types. Table cases pin exact outputs. The checks run on
 * every case, together with a seeded random run, hold the rules that matter when a result is
 * joined to the media folder: no separators, no leading dot and exactly one audio extension.
 */
#include "media/MediaText.hpp"

#include "common/Time.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

namespace zavora {
namespace {

TEST(MediaText, SafeMediaNameKeepsEveryNameInsideTheFolder) {
  struct Case {
    std::string name;
    const char *ext;
    const char *expected;
  };
  // Cases with a null expectation, such as this 100-character stem, get only the separator and
  // leading-dot checks; their length is checked after the loop.
  const std::string hundred(100, 'a');
  for (const Case &c : std::initializer_list<Case>{
           {"My Song (Live).MP3", ".mp3", "My_Song_Live.mp3"},
           {"..\\..\\evil.exe", "mp3", "evil.mp3"},
           {"song", "ogg", "song.ogg"},
           {"song", "xyz", "song.mp3"},
           {"a  b", ".wav", "a_b.wav"},
           {"  show.OGG \n", "mp3", "show.ogg"},
           {"/etc/passwd", "mp3", "passwd.mp3"},
           {"../../../etc/cron.d/job", "mp3", "job.mp3"},
           {"C:evil.flac", "mp3", "evil.flac"},
           {"..%2F..%2Fx.mp3", "mp3", "_2F_2Fx.mp3"},
           {"..", "mp3", "_.mp3"},
           {std::string("a\0b.mp3", 7), "mp3", "ab.mp3"},
           {std::string("x.mp3\0.exe", 10), "mp3", "x_mp3.mp3"},
           {"caf\xC3\xA9.m4a", "mp3", "caf.m4a"},
           {"song.mp3", " .OPUS ", "song.mp3"},
           {"song", " .OPUS ", "song.opus"},
           {hundred + ".mp3", "mp3", nullptr},
       }) {
    std::string got = SafeMediaName(c.name, c.ext);
    if (c.expected) {
      EXPECT_EQ(c.expected, got) << c.name;
    }
    // Slash, backslash and colon could leave the folder or name a drive, so none may remain in any
    // result.
    EXPECT_EQ(std::string::npos, got.find_first_of("/\\:")) << c.name;
    EXPECT_NE('.', got[0]) << c.name;
  }
  // Stems are cut to 84 characters before the extension is added, whether the extension comes from
  // the name or from the ext argument; a 5000-character name gives the same result.
  EXPECT_EQ(std::string(84, 'a') + ".mp3", SafeMediaName(hundred, "mp3"));
  EXPECT_EQ(std::string(84, 'a') + ".mp3", SafeMediaName(std::string(5000, 'a') + ".mp3", "mp3"));
}

TEST(MediaText, SafeMediaNameOfOnlyPunctuationIsTimeStamped) {
  std::int64_t before = UnixSeconds();
  for (const char *name : {"!!!", "", ".", "/", "..\\..\\"}) {
    std::string got = SafeMediaName(name, "mp3");
    ASSERT_EQ(0u, got.rfind("media_", 0)) << name;
    ASSERT_EQ(".mp3", got.substr(got.size() - 4)) << name;
    // The stamp lies between the 6-character prefix and the 4-character extension, so 10
    // characters are removed: for a result of size n it is substr(6, n - 10).
    std::int64_t stamp = std::stoll(got.substr(6, got.size() - 10));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, UnixSeconds());
  }
}

TEST(MediaText, WebAddressTest) {
  struct Case {
    const char *text;
    bool expected;
  };
  // The scheme's case is ignored and surrounding whitespace and control bytes are trimmed, but a
  // CR or LF inside the address rejects it.
  for (const Case &c : std::initializer_list<Case>{
           {"HTTPS://X", true},
           {" http://x ", true},
           {"\t\x01http://x\x02", true},
           {"ftp://x", false},
           {"http//x", false},
           {"javascript:alert(1)", false},
           {"http://x/\nLocation: y", false},
           {"http://x/\r", false},
           {"", false},
       })
    EXPECT_EQ(c.expected, IsWebAddress(c.text)) << c.text;
}

TEST(MediaText, AudioTypesAndExtensions) {
  struct Case {
    const char *path;
    const char *type;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"a.MP4", "audio/mp4"},
           {"a.txt", "audio/mpeg"},
           {"a.Mp3", "audio/mpeg"},
           {"a.m4a", "audio/mp4"},
           {"a.ogg", "audio/ogg"},
           {"a.opus", "audio/opus"},
           {"a.wav", "audio/wav"},
           {"a.flac", "audio/flac"},
           {"a.aac", "audio/aac"},
           {"a.weba", "audio/webm"},
           {"/x.webm/noext", "audio/mpeg"},
       })
    EXPECT_EQ(c.type, AudioMimeType(c.path)) << c.path;
  for (const char *ext : {".mp3", ".M4A", ".wav", ".ogg", ".flac", ".aac", ".opus", ".weba", ".webm"})
    EXPECT_TRUE(IsAudioExt(ext)) << ext;
  // The leading dot is required and nothing is trimmed; .mp4 is not an audio extension here even
  // though AudioMimeType maps it.
  for (const char *ext : {".mp4", "mp3", ".exe", "", ".mp3 "}) EXPECT_FALSE(IsAudioExt(ext)) << ext;
}

}  // namespace
}  // namespace zavora

namespace zavora {
namespace {

// Random names of every byte: the result is always one plain audio file
// name, so joining it to the media folder names a file directly inside it.
TEST(MediaText, RandomNamesGiveOnePlainAudioName) {
  // The fixed seed makes every run repeat the same 20000 names.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string name(random() % 120, '\0');
    // Three times in four a byte comes from the 12 characters most likely to break the rules
    // (dots, separators, colon, percent, space, "mp3"); otherwise it is any of the 256 byte
    // values, NUL included.
    for (char &c : name) c = char(random() % 4 ? "./\\:%a_ .mp3"[random() % 12] : char(random() % 256));
    std::string ext(random() % 6, '\0');
    for (char &c : ext) c = "./mp3ogx\\"[random() % 9];
    const std::string got = SafeMediaName(name, ext);
    // The length 4 puts the NUL into the set; a plain literal would end at it.
    ASSERT_EQ(std::string::npos, got.find_first_of(std::string("/\\:\0", 4))) << name;
    ASSERT_NE('.', got[0]) << name;
    ASSERT_TRUE(IsAudioExt(NameExtension(got))) << name << " -> " << got;
    // 84 stem characters plus five for the longest extensions, such as .opus.
    ASSERT_LE(got.size(), 84u + 5u) << name;
    // The first and last dot coincide, so the only dot is the one before the extension.
    ASSERT_EQ(got.find('.'), got.rfind('.')) << got;
  }
}

}  // namespace
}  // namespace zavora
