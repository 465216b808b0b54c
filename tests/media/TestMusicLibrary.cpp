/*
 * Exercises the music library: reading ID3v1 tags from MP3 files, and the scan-folder, local-track
 * and pick-folder routes reached through the MediaFixture server. A scan walks a folder and builds
 * one JSON track per audio file. Title, artist and album come from the tag, the file name or the
 * folder, and each track gets a fresh loc_N id that the local route then serves with range
 * support. MusicLibraryTest adds helpers that post a scan and index its tracks by file name.
 * Recreate rebuilds the routes with a chosen folder picker and home folder.
 */
#include "media/MusicLibrary.hpp"

#include "MediaFixture.hpp"

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>

namespace zavora::test {
namespace {

// An ID3v1 block: "TAG", then title, artist and album of 30 bytes each.
std::string Id3v1(const std::string &title, const std::string &artist, const std::string &album) {
  // The fields sit at offsets 3, 33 and 63 and are 30 bytes each. replace keeps the length at 128,
  // and unused bytes stay zero, which the reader treats as the end of a field.
  std::string tag(128, '\0');
  tag.replace(0, 3, "TAG");
  tag.replace(3, title.size(), title);
  tag.replace(33, artist.size(), artist);
  tag.replace(63, album.size(), album);
  return tag;
}

class MusicLibraryTest : public MediaFixture {
 protected:
  std::filesystem::path Music() const { return dir_.Path() / "music"; }
  json::object Scan(const std::string &folder) {
    // The route answers 200 even for a failed scan, putting ok false in the body, so this check
    // holds for every scan in these tests.
    Answer a = Post("/api/media/scan-folder", "{\"folder\":" + JsonQuote(folder) + "}");
    EXPECT_EQ(200, a.status);
    return a.Json();
  }
  // Tracks of a scan by file name.
  static std::map<std::string, json::object> ByName(const json::object &scan) {
    // A later track with the same file name replaces an earlier one; a scan without a tracks array
    // gives an empty map.
    std::map<std::string, json::object> tracks;
    if (const json::array *list = JsonArray(scan, "tracks"))
      for (const json::value &t : *list) tracks[JsonString(t.as_object(), "fileName")] = t.as_object();
    return tracks;
  }
};

TEST(ReadId3v1, FieldsAreCleanedAndConverted) {
  TempDir dir;
  auto write = [&](const char *name, const std::string &bytes) {
    auto path = dir.Path() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // ReadId3v1 opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  // Windows-1252: 0xE9 is "é", 0x80 the euro sign; a control byte is dropped.
  auto tagged = write("a.MP3", std::string(300, 'x') + Id3v1("  Caf\xE9 \x01Song", "AC\x80" "DC", std::string("Best\0Hidden", 11)));
  Id3v1Tag tag = ReadId3v1(tagged);
  // Leading spaces are trimmed and the control byte is dropped, leaving one space between the
  // words.
  EXPECT_EQ("Caf\xC3\xA9 Song", tag.title);
  EXPECT_EQ("AC\xE2\x82\xAC" "DC", tag.artist);
  // The album stops at the first zero byte, so Hidden is never read.
  EXPECT_EQ("Best", tag.album);
  // Only ".mp3" files of 128 bytes or more that end in a tag have one.
  EXPECT_EQ("", ReadId3v1(write("b.ogg", Id3v1("T", "A", "B"))).title);
  // 127 bytes are too few for a tag, and one trailing byte moves the tag off the last 128, so both
  // files read as untagged.
  EXPECT_EQ("", ReadId3v1(write("c.mp3", Id3v1("T", "A", "B").substr(0, 127))).title);
  EXPECT_EQ("", ReadId3v1(write("d.mp3", Id3v1("T", "A", "B") + "x")).title);
  // A file that is exactly one tag long still counts.
  EXPECT_EQ("T", ReadId3v1(write("e.mp3", Id3v1("T", "A", "B"))).title);
  // A file that cannot be opened gives an empty tag rather than an error.
  EXPECT_EQ("", ReadId3v1(dir.Path() / "missing.mp3").title);
}

TEST_F(MusicLibraryTest, TracksTakeTheirTagsOrTheirFileNames) {
  WriteFile(Music() / "Artist Name - Song Title.mp3", "audio");
  WriteFile(Music() / "my_song.ogg", "ogg!");
  WriteFile(Music() / "Intro - .ogg", "x");
  WriteFile(Music() / " - Lead.flac", "x");
  WriteFile(Music() / "tagged.mp3", std::string(200, 'x') + Id3v1("Tagged Title", "", ""));
  WriteFile(Music() / "full - name.mp3", std::string(10, 'x') + Id3v1("T", "A", "Album"));
  WriteFile(Music() / "LOUD.MP3", "x");
  WriteFile(Music() / "video.mp4", "x");
  WriteFile(Music() / "notes.txt", "x");
  WriteFile(Music() / ".hidden.mp3", "x");
  WriteFile(Music() / ".git" / "inside.mp3", "x");
  WriteFile(Music() / "bad\xFFname.wav", "x");

  json::object scan = Scan(Music().string());
  EXPECT_TRUE(JsonBool(scan, "ok"));
  EXPECT_EQ(Music().string(), JsonString(scan, "folder"));
  auto tracks = ByName(scan);
  // Twelve files were written. video.mp4, notes.txt, .hidden.mp3 and the file inside .git are
  // skipped, leaving 8.
  EXPECT_EQ(8, JsonInt(scan, "count"));
  ASSERT_EQ(8u, tracks.size());

  struct Case {
    const char *file;
    const char *title, *artist, *album;
  };
  // " - " splits the stem into artist and title. An empty left side keeps the whole stem as the
  // title, while an empty right side leaves the title empty. Without a tag artist, the artist is
  // Local Artist, the album is the folder name, and underscores become spaces. A tag title beats
  // the file name, and a full tag supplies all three fields.
  for (const Case &c : std::initializer_list<Case>{
           {"Artist Name - Song Title.mp3", "Song Title", "Artist Name", "music"},
           {"my_song.ogg", "my song", "Local Artist", "music"},
           {"Intro - .ogg", "", "Intro", "music"},
           {" - Lead.flac", " - Lead", "Local Artist", "music"},
           {"tagged.mp3", "Tagged Title", "Local Artist", "music"},
           {"full - name.mp3", "T", "A", "Album"},
           {"LOUD.MP3", "LOUD", "Local Artist", "music"},
       }) {
    ASSERT_TRUE(tracks.count(c.file)) << c.file;
    const json::object &t = tracks[c.file];
    EXPECT_EQ(c.title, JsonString(t, "title")) << c.file;
    EXPECT_EQ(c.artist, JsonString(t, "artist")) << c.file;
    EXPECT_EQ(c.album, JsonString(t, "album")) << c.file;
    EXPECT_EQ("music", JsonString(t, "folder")) << c.file;
    EXPECT_EQ("device", JsonString(t, "source")) << c.file;
    // localUrl is always the local route followed by the track id.
    EXPECT_EQ("/api/media/local/" + JsonString(t, "id"), JsonString(t, "localUrl"));
  }
  // The extension is lowercased and given without its dot.
  EXPECT_EQ("mp3", JsonString(tracks["LOUD.MP3"], "ext"));
  // sizeBytes is the file's length: "ogg!" is 4 bytes.
  EXPECT_EQ(4, JsonInt(tracks["my_song.ogg"], "sizeBytes"));
  // A file name that is not UTF-8 still gives valid JSON.
  EXPECT_EQ(1u, tracks.count("bad\xEF\xBF\xBDname.wav"));

  // Members in their order.
  Answer raw = Post("/api/media/scan-folder", "{\"folder\":" + JsonQuote((Music() / ".git").string()) + "}");
  EXPECT_NE(std::string::npos,
            raw.body.find("{\"id\":\"loc_9\",\"title\":\"inside\",\"artist\":\"Local Artist\",\"album\":\".git\","
                          "\"folder\":\".git\",\"fileName\":\"inside.mp3\",\"sizeBytes\":1,\"ext\":\"mp3\","
                          "\"localUrl\":\"/api/media/local/loc_9\",\"source\":\"device\"}"))
      << raw.body;
}

TEST_F(MusicLibraryTest, ScansFiveLevelsAndAtMost800Tracks) {
  // found.mp3 lies four folders below the scanned one and is kept; lost.mp3, one folder deeper, is
  // past the limit.
  WriteFile(Music() / "1" / "2" / "3" / "4" / "found.mp3", "x");
  WriteFile(Music() / "1" / "2" / "3" / "4" / "5" / "lost.mp3", "x");
  auto tracks = ByName(Scan(Music().string()));
  EXPECT_EQ(1u, tracks.count("found.mp3"));
  EXPECT_EQ(0u, tracks.count("lost.mp3"));
  // folder is the name of the file's own parent, not its path from the scanned folder.
  EXPECT_EQ("4", JsonString(tracks["found.mp3"], "folder"));

  auto many = dir_.Path() / "many";
  std::filesystem::create_directories(many);
  // 1000 files are written so that the 800-track cap, not the end of the folder, stops the scan.
  for (int i = 0; i < 1000; ++i) std::ofstream(many / ("t" + std::to_string(i) + ".mp3")) << "x";
  json::object scan = Scan(many.string());
  EXPECT_EQ(800, JsonInt(scan, "count"));
  EXPECT_EQ(800u, JsonArray(scan, "tracks")->size());
}

TEST_F(MusicLibraryTest, IdsAreNewOnEveryScanAndKeepPlaying) {
  WriteFile(Music() / "a.mp3", Pattern(1000));
  WriteFile(Music() / "b.mp3", "bbb");
  json::object first = Scan(Music().string());
  json::object second = Scan(Music().string());
  std::set<std::string> ids;
  for (const auto *scan : {&first, &second})
    for (const json::value &t : *JsonArray(*scan, "tracks")) ids.insert(JsonString(t.as_object(), "id"));
  // Two scans of two files give four distinct ids: ids are never reused, and the first scan's ids
  // still serve files afterwards.
  EXPECT_EQ((std::set<std::string>{"loc_1", "loc_2", "loc_3", "loc_4"}), ids);

  std::string a_id = JsonString(ByName(first)["a.mp3"], "id");
  // The id is matched after trimming and without regard to case.
  for (std::string id : {a_id, UpperAscii(a_id), " " + a_id}) {
    // bytes=10-19 is inclusive, so the 206 answer carries ten bytes starting at offset 10.
    Answer a = Get("/api/media/local/" + id, {}, {{"Range", "bytes=10-19"}});
    EXPECT_EQ(206, a.status) << id;
    EXPECT_EQ(Pattern(10, 10), a.body);
  }
  // An unknown id, an empty id, a percent-encoded path and an encoded NUL all get the same 404
  // body.
  for (const char *id : {"loc_99", "", "..%2F..%2Fmusic%2Fa.mp3", "loc_1%00"}) {
    Answer a = Get(std::string("/api/media/local/") + id);
    EXPECT_EQ(404, a.status) << id;
    EXPECT_EQ("{\"ok\":false,\"error\":\"Local track could not be found. Re-scan your music folder.\"}", a.body);
  }
  // The id is still known but its file is gone, so serving it gives 404.
  std::filesystem::remove(Music() / "a.mp3");
  EXPECT_EQ(404, Get("/api/media/local/" + a_id).status);
}

TEST_F(MusicLibraryTest, MissingFoldersAndTheDefaultFolder) {
  // A folder that does not exist, including one under the data/media folder, gives ok false with
  // an empty tracks list, still with status 200.
  for (std::string folder : {(dir_.Path() / "nope").string(), (dir_.Path() / "data" / "media" / "x").string()}) {
    Answer a = Post("/api/media/scan-folder", "{\"folder\":" + JsonQuote(folder) + "}");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("{\"ok\":false,\"error\":\"That folder could not be found on this device.\",\"tracks\":[]}", a.body);
  }
  // A file is not a folder.
  WriteFile(Music() / "a.mp3", "x");
  // The default of true makes a missing ok member fail the check as well.
  EXPECT_FALSE(JsonBool(Scan((Music() / "a.mp3").string()), "ok", true));

  // No folder given: Music under the home folder, else Downloads.
  auto home = dir_.Path() / "home";
  // Downloads is chosen while home/Music does not exist, and the Downloads folder need not exist
  // itself.
  EXPECT_EQ(home / "Downloads", DefaultMusicFolder(home.string()));
  WriteFile(home / "Music" / "song.mp3", "x");
  // Once home/Music exists, it is preferred.
  EXPECT_EQ(home / "Music", DefaultMusicFolder(home.string()));
  // The second member gives the home folder used when a scan names no folder.
  Recreate({{}, home.string()});
  // With no folder member, the scan uses the default folder and finds its one song.
  json::object scan = ParseObjectOrEmpty(Post("/api/media/scan-folder", "{}").body);
  EXPECT_EQ((home / "Music").string(), JsonString(scan, "folder"));
  EXPECT_EQ(1, JsonInt(scan, "count"));
}

TEST_F(MusicLibraryTest, PickFolderAnswers) {
  // The first member is the folder picker; its answer comes back as the folder, with inner spaces
  // kept.
  Recreate({[] { return std::optional<std::string>("/home/user/Music Files"); }, {}});
  EXPECT_EQ("{\"ok\":true,\"folder\":\"/home/user/Music Files\"}", Post("/api/media/pick-folder", "").body);
  // No answer and an all-blank answer are both reported as cancelled, with status 200.
  for (auto picked : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    Recreate({[picked] { return picked; }, {}});
    Answer a = Post("/api/media/pick-folder", "");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("{\"ok\":false,\"cancelled\":true}", a.body);
  }
}

}  // namespace
}  // namespace zavora::test
