#pragma once
// The account's record: its name and its profile folder (USERPROFILE).
struct passwd {
  char *pw_name;
  char *pw_dir;
  char *pw_shell;
  unsigned pw_uid;
  unsigned pw_gid;
};
struct passwd *getpwuid(unsigned uid);
