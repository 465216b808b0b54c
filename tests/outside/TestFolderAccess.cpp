/*
 * Checks that FolderIsWritable says yes only for an existing directory this process can write
 * into.
 */
#include "outside/FolderAccess.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace zavora;
namespace fs = std::filesystem;

TEST(FolderAccess, OnlyAFolderThisAccountMayWriteIsWritable) {
  test::TempDir dir;
  EXPECT_TRUE(FolderIsWritable(dir.Path()));
  EXPECT_FALSE(FolderIsWritable(dir.Path() / "missing"));
  std::ofstream(dir.Path() / "file") << "x";
  // A regular file is not a folder, however writable.
  EXPECT_FALSE(FolderIsWritable(dir.Path() / "file"));
  // Root writes through any permission bits: the case needs another account.
  if (::geteuid() != 0) {
    fs::create_directory(dir.Path() / "read-only");
    // 0555 leaves read and enter for everyone and write for no one.
    fs::permissions(dir.Path() / "read-only", fs::perms(0555), fs::perm_options::replace);
    EXPECT_FALSE(FolderIsWritable(dir.Path() / "read-only"));
  }
}
