#include "common/Files.hpp"
#include "suite/RecordFiles.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zavora;
using namespace zavora::test;

namespace {

void Write(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RecordFiles, DamagedOrWrongKindFilesGiveTheDefault) {
  TempDir dir;
  const auto file = dir.Path() / "zavora_test.json";
  const json::object fallback{{"default", true}};
  struct Case {
    const char *label;
    std::string text;  // "<none>": no file
    const char *object;
    const char *array;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"missing", "<none>", "{\"default\":true}", "[]"},
           {"empty", "", "{\"default\":true}", "[]"},
           {"truncated", "{\"a\":[1,2", "{\"default\":true}", "[]"},
           {"not json", "hello", "{\"default\":true}", "[]"},
           {"invalid utf-8", "{\"a\":\"\xff\"}", "{\"default\":true}", "[]"},
           {"null", "null", "{\"default\":true}", "[]"},
           {"array", "[1,{\"b\":2}]", "{\"default\":true}", "[1,{\"b\":2}]"},
           {"object", "{\"a\":1}", "{\"a\":1}", "[]"},
           {"byte order mark", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}", "[]"},
       }) {
    std::filesystem::remove(file);
    if (c.text != "<none>") Write(file, c.text);
    EXPECT_EQ(c.object, ToJson(LoadRecordObject(file, fallback))) << c.label;
    EXPECT_EQ(c.array, ToJson(LoadRecordArray(file))) << c.label;
    // Reading never writes.
    EXPECT_EQ(c.text == "<none>", !std::filesystem::exists(file)) << c.label;
  }
}

TEST(RecordFiles, SavesIndentedCrLfThroughATemporaryFile) {
  TempDir dir;
  const auto file = dir.Path() / "zavora_test.json";
  Write(file, "old content that is much longer than the new one, to show nothing of it stays");
  SaveRecordFile(file, json::object{{"a", 1}, {"b", json::array{"x"}}, {"c", json::object()}});
  EXPECT_EQ("{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    \"x\"\r\n  ],\r\n  \"c\": {}\r\n}\r\n", Read(file));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
  EXPECT_THROW(SaveRecordFile(dir.Path() / "missing-folder" / "x.json", json::array()), FileError);
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
}
