/*
 * Checks the station list reader and writer together. WriteStationList output is parsed back by
 * ParseStationList and, for the playlist formats, by DetectPlaylist and ParsePlaylist. The format
 * is detected from the content alone, and lists written by other players are read. Bad, empty or
 * deeply nested lists raise ListFormatError, whose message starts with the number of the offending
 * line.
 */
#include "stations/StationListWriter.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zavora {
namespace {

// Each entry stresses a writer. The first name holds an ampersand, quotes, angle brackets and a
// comma, and its URL a query with &. The second name is not ASCII and has no logo. The third has
// no name at all.
const std::vector<ListedStation> kStations = {
    {"Hope FM & Friends, \"Live\" <1>", "https://stream.example.com/hope?a=1&b=2", "https://example.com/hope.png"},
    {"Radio Put Sreće", "http://127.0.0.1:8000/live.mp3", ""},
    {"", "https://example.org/no-name", ""},
};

TEST(StationLists, EveryFormatReadsBackWhatItWrote) {
  struct Case {
    ListFormat format;
    bool keeps_logo;
  };
  for (const Case &c : {Case{ListFormat::kM3u, true}, Case{ListFormat::kPls, false}, Case{ListFormat::kXspf, true},
                        Case{ListFormat::kOpml, true}, Case{ListFormat::kPlain, false}}) {
    // Plain lists keep only addresses, so names come back empty; PLS and plain lists drop logos,
    // as keeps_logo says.
    const std::string text = WriteStationList(c.format, kStations);
    ParsedList back = ParseStationList(text);
    EXPECT_EQ(c.format, back.format) << text;
    ASSERT_EQ(kStations.size(), back.stations.size()) << text;
    for (std::size_t i = 0; i < kStations.size(); ++i) {
      EXPECT_EQ(kStations[i].url, back.stations[i].url) << text;
      EXPECT_EQ(c.format == ListFormat::kPlain ? "" : kStations[i].name, back.stations[i].name) << text;
      EXPECT_EQ(c.keeps_logo ? kStations[i].favicon : "", back.stations[i].favicon) << text;
    }
  }
}

// One reader reads both ways: a list the export writes is, when a station
// serves it, detected as a playlist and played in the same order.
TEST(StationLists, AnExportedListPlaysItsStationsInOrder) {
  struct Case {
    ListFormat format;
    PlaylistKind kind;
  };
  std::vector<std::string> urls;
  for (const ListedStation &s : kStations) urls.push_back(s.url);
  // OPML has no case here, and a plain list of addresses is detected as M3U.
  for (const Case &c : {Case{ListFormat::kM3u, PlaylistKind::kM3u}, Case{ListFormat::kPls, PlaylistKind::kPls},
                        Case{ListFormat::kXspf, PlaylistKind::kXspf}, Case{ListFormat::kPlain, PlaylistKind::kM3u}}) {
    const std::string text = WriteStationList(c.format, kStations);
    std::string_view type = ListContentType(c.format);
    EXPECT_EQ(c.kind, DetectPlaylist("", text)) << text;
    // The content type is cut at its first ';' so any parameter is dropped; detection must give
    // the same kind with or without the type.
    EXPECT_EQ(c.kind, DetectPlaylist(type.substr(0, type.find(';')), text)) << text;
    // ParsePlaylist returns the addresses in list order; a base address is given, but every entry
    // here is already absolute.
    EXPECT_EQ(urls, ParsePlaylist(c.kind, text, "http://host/list")) << text;
  }
}

TEST(StationLists, FormatIsTakenFromTheContent) {
  struct Case {
    const char *label;
    std::string text;
    ListFormat format;
  };
  // The cases cover a byte-order mark before the header, M3U with no #EXTM3U, a mixed-case PLS
  // header after spaces with CRLF line ends, and XML whose root follows a declaration and a
  // comment.
  for (const Case &c : std::initializer_list<Case>{
           {"m3u header after a BOM", "\xEF\xBB\xBF#EXTM3U\nhttp://a/\n", ListFormat::kM3u},
           {"m3u without header", "\n#EXTINF:-1,A\nhttp://a/\n", ListFormat::kM3u},
           {"pls any case", "  [Playlist]\r\nFile1=http://a/\r\n", ListFormat::kPls},
           {"xspf after declaration and comment", "<?xml version=\"1.0\"?><!-- x --><playlist><trackList/></playlist>", ListFormat::kXspf},
           {"opml", "<opml version=\"2.0\"><body/></opml>", ListFormat::kOpml},
           {"plain", "http://a/\nhttps://b/\n", ListFormat::kPlain},
       })
    EXPECT_EQ(c.format, DetectListFormat(c.text)) << c.label;
}

TEST(StationLists, ReadsWhatOtherPlayersWrite) {
  // The EXTINF name is what follows the first comma outside the quoted attributes, so "a,b" in
  // group-title does not split it and "News, Talk" stays whole. #EXTGRP lines and plain comments
  // add no station.
  ParsedList m3u = ParseStationList("#EXTM3U\r\n#EXTINF:-1 tvg-logo=\"https://l/x.png\" group-title=\"a,b\",News, Talk\r\n"
                                    "#EXTGRP:News\r\nhttps://s/news\r\n# a comment\r\nhttp://s/plain\r\n");
  ASSERT_EQ(2u, m3u.stations.size());
  EXPECT_EQ((ListedStation{"News, Talk", "https://s/news", "https://l/x.png"}), m3u.stations[0]);
  EXPECT_EQ((ListedStation{"", "http://s/plain", ""}), m3u.stations[1]);

  // Numbered entries in their numbers' order, whatever the line order.
  ParsedList pls = ParseStationList("[playlist]\nTitle2=Two\nFile2=http://s/2\nFile1=http://s/1\nNumberOfEntries=2\n");
  ASSERT_EQ(2u, pls.stations.size());
  // File1 comes first even though it follows File2 in the text, and Title2 is attached to File2.
  EXPECT_EQ("http://s/1", pls.stations[0].url);
  EXPECT_EQ("Two", pls.stations[1].name);

  // OPML folders are opened; entities and CDATA are read.
  ParsedList opml = ParseStationList(
      "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><head/><body>\n<outline text=\"Folder\">\n"
      "<outline type=\"audio\" text=\"A &amp; B &#233;\" URL=\"http://s/a?x=1&amp;y=2\"/></outline></body></opml>");
  // The outer Folder outline has no URL and yields no station; only the nested audio outline does,
  // with its entity and numeric character references decoded in both the name and the URL.
  ASSERT_EQ(1u, opml.stations.size());
  EXPECT_EQ((ListedStation{"A & B \xC3\xA9", "http://s/a?x=1&y=2", ""}), opml.stations[0]);

  ParsedList xspf = ParseStationList(
      "<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track><title><![CDATA[C <d>]]></title>"
      "<location>https://s/c</location></track></trackList></playlist>");
  ASSERT_EQ(1u, xspf.stations.size());
  // CDATA text is taken as it stands, so "<d>" stays in the title.
  EXPECT_EQ("C <d>", xspf.stations[0].name);
}

TEST(StationLists, BadListsNameTheLine) {
  struct Case {
    const char *label;
    std::string text;
    std::size_t line;
    const char *says;
  };
  // Lines count from 1. For HLS the blamed line is the #EXT-X- tag, and for the unclosed track it
  // is the line where </trackList> arrives while <track> is still open.
  for (const Case &c : std::initializer_list<Case>{
           {"plain line not an address", "http://a/\n\nftp://b/file\n", 3, "\"ftp://b/file\" is not a web address"},
           {"m3u entry not an address", "#EXTM3U\n#EXTINF:-1,A\nC:\\music\\a.mp3\n", 3, "is not a web address"},
           {"hls stream", "#EXTM3U\n#EXT-X-VERSION:3\nseg1.ts\n", 2, "HLS"},
           {"pls without header", "File1=http://a/\n", 1, "begins with [playlist]"},
           {"pls line without =", "[playlist]\nFile1=http://a/\nrubbish\n", 3, "not a PLS entry"},
           {"pls file not an address", "[playlist]\nFile1=/tmp/x.mp3\n", 2, "not a web address"},
           {"pls bad number", "[playlist]\nFileX=http://a/\n", 2, "numbered"},
           {"xspf unclosed", "<playlist>\n<trackList>\n<track><location>http://a/</location>\n</trackList></playlist>", 4, "closes <track>"},
           {"xspf track without location", "<playlist><trackList>\n<track><title>A</title></track></trackList></playlist>", 2, "without a <location>"},
           {"opml bad address", "<opml><body>\n\n<outline text=\"A\" URL=\"file:///x\"/></body></opml>", 3, "not a web address"},
           {"opml unknown entity", "<opml><body>\n<outline text=\"&nbsp;\" URL=\"http://a/\"/></body></opml>", 2, "Unknown XML entity"},
           {"xml doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY a \"b\">]><playlist/>", 2, "Document type"},
           {"other xml", "<rss><channel/></rss>", 1, "XSPF"},
       }) {
    // Each case must throw, so reaching ADD_FAILURE means the list was parsed. The message must
    // contain c.says and must also start with "Line N: " for the same N that line() returns.
    try {
      ParseStationList(c.text);
      ADD_FAILURE() << c.label << ": read without error";
    } catch (const ListFormatError &e) {
      EXPECT_EQ(c.line, e.line()) << c.label << ": " << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says)) << c.label << ": " << e.what();
      EXPECT_EQ(0u, std::string(e.what()).find("Line " + std::to_string(c.line) + ": ")) << c.label;
    }
  }
}

TEST(StationLists, EmptyOrNonTextListsAreRefused) {
  // Each of these holds no station or is not text: nothing at all, a header alone, a PLS with zero
  // entries, an empty trackList, and an address followed by a byte that is not text.
  for (const char *text : {"", "#EXTM3U\n", "[playlist]\nNumberOfEntries=0\n", "<playlist><trackList/></playlist>",
                           "http://a/\xff\n"})
    EXPECT_THROW(ParseStationList(text), ListFormatError) << text;
}

TEST(StationLists, DeepXmlIsRefusedNotFollowed) {
  // Opens 5000 outline elements and never closes them; only a ListFormatError is expected, not
  // which rule refuses the list.
  std::string text = "<opml><body>";
  for (int i = 0; i < 5000; ++i) text += "<outline>";
  EXPECT_THROW(ParseStationList(text), ListFormatError);
}

}  // namespace
}  // namespace zavora
