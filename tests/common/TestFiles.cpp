/*
 * Checks the file helpers. FileInFolder accepts only one plain name below a folder. AtomicFile and
 * WriteFileAtomically leave the target untouched until a commit, and leave no temporary behind
 * when dropped. ReadWholeFile gives nothing for folders and missing files. CreatePrivateFolder and
 * the owner-only write narrow permissions to the owner. Each test that touches disk works inside
 * its own test::TempDir.
 */
#include "common/Files.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(Files, FileInFolderKeepsNamesInsideTheFolder) {
  fs::path folder = "/srv/media";
  // Each of these is refused: the empty name, both dot names, a separator of either kind and an
  // absolute path; streaming the name makes a failure show which one.
  for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd"})
    EXPECT_FALSE(FileInFolder(folder, bad)) << bad;
  // The explicit length of 3 keeps the embedded NUL, which a plain C string would end at, so the
  // whole name is checked.
  EXPECT_FALSE(FileInFolder(folder, std::string("a\0b", 3)));
  // A 256-byte name is refused even though every byte in it is an ordinary letter.
  EXPECT_FALSE(FileInFolder(folder, std::string(256, 'a')));
  EXPECT_EQ(folder / "song..mp3", *FileInFolder(folder, "song..mp3"));
  EXPECT_EQ(folder / "%2e%2e", *FileInFolder(folder, "%2e%2e"));  // no decoding here
}

TEST(Files, AtomicFileReplacesOnlyOnCommit) {
  test::TempDir dir;
  fs::path target = dir.Path() / "record.json";
  WriteFileAtomically(target, "old");
  {
    AtomicFile file(target);
    file.Write("new, half written");
    EXPECT_EQ("old", *ReadWholeFile(target));
  }  // dropped without commit
  EXPECT_EQ("old", *ReadWholeFile(target));
  // Only the target is left in the folder, so the dropped AtomicFile removed its temporary.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));
  WriteFileAtomically(target, "new");
  EXPECT_EQ("new", *ReadWholeFile(target));
}

TEST(Files, ReadingAFolderOrAMissingFileGivesNothing) {
  test::TempDir dir;
  EXPECT_FALSE(ReadWholeFile(dir.Path()));
  EXPECT_FALSE(ReadWholeFile(dir.Path() / "missing"));
}

TEST(Files, AtomicFileTemporariesAreRecognisable) {
  test::TempDir dir;
  AtomicFile file(dir.Path() / "song.mp3");
  EXPECT_TRUE(AtomicFile::IsTemporaryName(file.TemporaryPath().filename().string()));
  for (const char *name : {"song.mp3", "song.tmp", "song.0123456789ab.TMP", "song.0123456789AB.tmp", ".tmp"})
    EXPECT_FALSE(AtomicFile::IsTemporaryName(name)) << name;
}

TEST(Files, OwnerOnlyFilesAndPrivateFolders) {
  zavora::test::TempDir dir;
  auto mode = [](const fs::path &path) { return fs::status(path).permissions() & fs::perms::all; };
  const fs::path folder = dir.Path() / "app" / "data";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);  // an older, open folder is restricted too
  ASSERT_TRUE(CreatePrivateFolder(folder));
  EXPECT_EQ(fs::perms::owner_all, mode(folder));
  ASSERT_TRUE(CreatePrivateFolder(dir.Path() / "new" / "data"));
  EXPECT_EQ(fs::perms::owner_all, mode(dir.Path() / "new" / "data"));

  // A private write replaces a readable file with a private one.
  const fs::path file = folder / "zavora_rbac.json";
  WriteFileAtomically(file, "{}");
  // Confirms the plain write left the file readable, so the exact mode checked next must come from
  // the owner-only write.
  EXPECT_TRUE((mode(file) & fs::perms::owner_read) != fs::perms::none);
  WriteFileAtomically(file, "{}", FileAccess::kOwnerOnly);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, mode(file));
}
