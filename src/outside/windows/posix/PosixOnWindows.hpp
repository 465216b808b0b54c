#pragma once

// The POSIX calls that the engine's folders above outside/ make and that
// Windows' C runtime (msvcrt) lacks or does differently, in their Windows
// forms. The Windows build gives this header to every file, so the folders
// build unchanged; each function is the POSIX one as far as the engine uses
// it, and the comment says where it differs.
//
// Paths: std::filesystem::path::c_str() is UTF-16 on Windows, so the calls
// that take a path have a wchar_t form (the POSIX name, overloaded), which
// reaches the wide API and so every name a user's folder can have. Narrow
// paths are UTF-8. Files are opened in binary mode (binmode.o sets _fmode),
// shared for reading, writing and deletion, so that an open file can be
// renamed over or deleted as on POSIX.

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Open flags the C runtime does not have. O_CLOEXEC is its "not inherited".
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#define O_DIRECTORY 0x01000000  // opening a folder fails (there is nothing to fsync)
#define O_NOFOLLOW 0x02000000   // the file itself, never the target of a link
#define O_TMPFILE 0x04000000    // an unnamed file in the folder, gone when closed
#define O_NONBLOCK 0x08000000   // accepted for pipes; they never block a writer here

#ifndef S_IRUSR
#define S_IRUSR _S_IREAD
#define S_IWUSR _S_IWRITE
#define S_IXUSR _S_IEXEC
#endif
#ifndef S_IRWXU
#define S_IRWXU (S_IRUSR | S_IWUSR | S_IXUSR)
#endif
#ifndef S_IRGRP
#define S_IRGRP 0
#define S_IWGRP 0
#define S_IXGRP 0
#define S_IROTH 0
#define S_IWOTH 0
#define S_IXOTH 0
#define S_IRWXG 0
#define S_IRWXO 0
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

// struct stat as POSIX has it: the file's identity (volume serial and file
// index), nanosecond times, the owner (always this account: 0). The C
// runtime's own (a macro for _stat64) lacks st_mtim, so the names are
// taken over here the way the runtime takes them over itself.
#include <time.h>
#undef stat
#undef fstat
#define stat zavora_stat
#define fstat zavora_fstat
struct zavora_stat {
  std::uint64_t st_dev;
  std::uint64_t st_ino;
  unsigned st_mode;
  unsigned st_nlink;
  unsigned st_uid;
  unsigned st_gid;
  std::int64_t st_size;
  struct timespec st_mtim;
  std::int64_t st_mtime;
};
int zavora_stat(const char *path, struct zavora_stat *info);
int zavora_stat(const wchar_t *path, struct zavora_stat *info);
int zavora_fstat(int fd, struct zavora_stat *info);

struct tm *localtime_r(const time_t *when, struct tm *parts);
struct tm *gmtime_r(const time_t *when, struct tm *parts);

int open(const char *path, int flags);
int open(const char *path, int flags, int mode);
int open(const wchar_t *path, int flags);
int open(const wchar_t *path, int flags, int mode);
// Replaces `to` when it exists, as POSIX rename does.
int rename(const wchar_t *from, const wchar_t *to);
int unlink(const wchar_t *path);
int mkdir(const char *path, int mode);
int mkdir(const wchar_t *path, int mode);
int chmod(const wchar_t *path, int mode);  // only the read-only bit exists
int fchmod(int fd, int mode);              // nothing to do: access is by the account's folders
int link(const char *from, const char *to);
int link(const wchar_t *from, const wchar_t *to);
int fsync(int fd);
int fdatasync(int fd);
// Asks for write-back to start early; Windows writes back on its own.
#define SYNC_FILE_RANGE_WRITE 2
inline int sync_file_range(int, std::int64_t, std::int64_t, unsigned) { return 0; }
// Reads and writes at an offset without moving the file position, so threads
// may share one descriptor.
ssize_t pread(int fd, void *buffer, size_t count, std::int64_t offset);
ssize_t pwrite(int fd, const void *buffer, size_t count, std::int64_t offset);
int mkostemp(char *name_template, int flags);
int pipe2(int fds[2], int flags);
unsigned getuid();
unsigned geteuid();
int gettid();
int gethostname(char *name, size_t size);
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);

// Signals: SIGINT and SIGTERM come from the console (Ctrl+C, Ctrl+Break, its
// close, log-off and shut-down), which the handler installed by sigaction
// receives as SIGINT or SIGTERM on a thread of the system's.
typedef unsigned long sigset_t;
#define SA_RESTART 0x10000000
struct sigaction {
  void (*sa_handler)(int);
  sigset_t sa_mask;
  int sa_flags;
};
int sigaction(int signal, const struct sigaction *action, struct sigaction *old_action);
int sigemptyset(sigset_t *set);
int sigaddset(sigset_t *set, int signal);
