// The Windows forms of the POSIX calls declared in posix/PosixOnWindows.hpp
// and the headers beside it.
#include "outside/windows/WideText.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

using zavora::Utf8ToWide;
using zavora::WideToUtf8;

// Stores the POSIX error in errno and returns -1, so a failing path in any int- or
// ssize_t-returning wrapper can end with a single return of this call.
int FailWith(int error) {
  errno = error;
  return -1;
}

// errno for the thread's last Windows error, as the C runtime maps them.
int FailWithLastError() {
  // Must run right after the failing Windows call, before anything else can overwrite the thread's
  // last error; any code not listed here becomes EIO.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FailWith(ENOENT);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FailWith(EEXIST);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FailWith(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailWith(ENOSPC);
    case ERROR_DIRECTORY:
      return FailWith(ENOTDIR);
    case ERROR_NOT_SAME_DEVICE:
      return FailWith(EXDEV);
    default:
      return FailWith(EIO);
  }
}

// Turns open() flags into a CreateFileW call and wraps the resulting handle in a C runtime
// descriptor; if that wrapping fails the handle is closed here, so nothing is left open, and -1 is
// returned.
int OpenWide(const std::wstring &path, int flags, int mode) {
  if (flags & O_TMPFILE) {
    // An unnamed file: a named one that the system deletes with its last
    // handle, and that nobody else may open meanwhile.
    static std::atomic<unsigned> counter{0};
    // Up to 100 names are tried; a name that already exists moves on to the next counter value.
    // For example, folder C:\t, process 42 and counter 7 give C:\t\.zavora-42-7.tmp.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring name = path + L"\\.zavora-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(counter.fetch_add(1)) + L".tmp";
      // Sharing only delete access keeps other openers out, and delete-on-close removes the file
      // when its last handle closes.
      HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) continue;
        return FailWithLastError();
      }
      int fd = _open_osfhandle(intptr_t(file), _O_RDWR | _O_BINARY | (flags & O_CLOEXEC));
      if (fd < 0) CloseHandle(file);
      return fd;
    }
    return FailWith(EEXIST);
  }
  // A folder is refused with EISDIR before O_DIRECTORY is checked; a path that does not exist
  // passes these checks and gets its error from CreateFileW.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailWith(EISDIR);
  if (flags & O_DIRECTORY) return FailWith(ENOTDIR);
  // With O_NOFOLLOW, an existing reparse point (such as a symbolic link) fails with ELOOP instead
  // of being followed.
  if ((flags & O_NOFOLLOW) && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return FailWith(ELOOP);

  DWORD access = 0;
  // Write-only maps to GENERIC_WRITE and read-write to both rights; every other combination opens
  // for reading.
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  // FILE_APPEND_DATA without GENERIC_WRITE makes the system put every write at the end of the
  // file. For example, O_WRONLY|O_APPEND leaves only FILE_APPEND_DATA.
  if (flags & O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
  DWORD disposition = OPEN_EXISTING;
  // O_EXCL takes precedence over O_TRUNC: O_CREAT|O_EXCL fails on an existing file (EEXIST),
  // O_CREAT|O_TRUNC replaces it, O_CREAT alone opens or creates it, O_TRUNC alone empties an
  // existing file, and no flag opens only an existing file.
  if ((flags & O_CREAT) && (flags & O_EXCL)) disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT) disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC) disposition = TRUNCATE_EXISTING;
  DWORD file_attributes = FILE_ATTRIBUTE_NORMAL;
  // Only the write bit of mode matters, and only when the file may be created: mode 0444 yields a
  // read-only file, while 0666 or 0600 yields a normal one.
  if ((flags & O_CREAT) && !(mode & _S_IWRITE)) file_attributes = FILE_ATTRIBUTE_READONLY;
  // Without O_CLOEXEC the handle is inheritable, so child processes receive it.
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, (flags & O_CLOEXEC) ? FALSE : TRUE};
  // Sharing read, write and delete lets others open, rename or delete the file while it is open,
  // as POSIX allows.
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                            disposition, file_attributes | ((flags & O_NOFOLLOW) ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithLastError();
  int crt_flags = _O_BINARY | (flags & (O_RDONLY | O_WRONLY | O_RDWR | O_APPEND)) | (flags & O_CLOEXEC);
  int fd = _open_osfhandle(intptr_t(file), crt_flags);
  if (fd < 0) CloseHandle(file);
  return fd;
}

// Callers compare the result with INVALID_HANDLE_VALUE to detect a descriptor that is not open.
HANDLE HandleOf(int fd) { return HANDLE(_get_osfhandle(fd)); }

}  // namespace

// The forms without a mode use 0666, whose write bit keeps newly created files from being
// read-only; the char forms take UTF-8 paths.
int open(const char *path, int flags) { return OpenWide(Utf8ToWide(path), flags, 0666); }
int open(const char *path, int flags, int mode) { return OpenWide(Utf8ToWide(path), flags, mode); }
int open(const wchar_t *path, int flags) { return OpenWide(path, flags, 0666); }
int open(const wchar_t *path, int flags, int mode) { return OpenWide(path, flags, mode); }

// An existing target is replaced, and write-through makes the call return only once the move has
// reached the disk.
int rename(const wchar_t *from, const wchar_t *to) {
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : FailWithLastError();
}

int unlink(const wchar_t *path) { return DeleteFileW(path) ? 0 : FailWithLastError(); }

namespace {

// Subtracting the 1601-to-1970 distance in 100 ns ticks and multiplying by 100 gives nanoseconds
// since the Unix epoch; a FILETIME equal to that constant gives 0.
std::int64_t UnixNanoseconds(const FILETIME &time) {
  // 100 ns steps since 1601-01-01.
  const std::int64_t ticks = (std::int64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

// Handles that are not disk files report only a type: character devices as _S_IFCHR and everything
// else (pipes) as _S_IFIFO; an unknown type that comes with an error is treated as a bad
// descriptor.
int StatOfHandle(HANDLE file, struct zavora_stat *info) {
  *info = {};
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return FailWith(EBADF);
    info->st_mode = type == FILE_TYPE_CHAR ? _S_IFCHR : _S_IFIFO;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(file, &facts)) return FailWithLastError();
  info->st_dev = facts.dwVolumeSerialNumber;
  info->st_ino = (std::uint64_t(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
  info->st_nlink = facts.nNumberOfLinks;
  const bool folder = facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool read_only = facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  // Folders get 0700 and files 0600, and the read-only attribute clears the owner write bit. For
  // example, a read-only file gets 0600 & ~0200 = 0400.
  info->st_mode = (folder ? _S_IFDIR | 0700 : _S_IFREG | 0600) & ~unsigned(read_only ? 0200 : 0);
  info->st_size = folder ? 0 : std::int64_t((std::uint64_t(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow);
  const std::int64_t modified = UnixNanoseconds(facts.ftLastWriteTime);
  // The nanosecond count is split into whole seconds and the remainder, and the seconds are also
  // stored in st_mtime.
  info->st_mtim.tv_sec = time_t(modified / 1000000000);
  info->st_mtim.tv_nsec = long(modified % 1000000000);
  info->st_mtime = modified / 1000000000;
  return 0;
}

}  // namespace

int zavora_stat(const wchar_t *path, struct zavora_stat *info) {
  // Backup semantics open folders too; the attribute right alone needs no
  // share with other holders.
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithLastError();
  // The handle is closed whether or not the stat succeeded; errno is set by StatOfHandle.
  int result = StatOfHandle(file, info);
  CloseHandle(file);
  return result;
}
int zavora_stat(const char *path, struct zavora_stat *info) { return zavora_stat(Utf8ToWide(path).c_str(), info); }
int zavora_fstat(int fd, struct zavora_stat *info) {
  HANDLE file = HandleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  return StatOfHandle(file, info);
}

// The _s forms take their arguments in the opposite order and return an error code; this turns
// that into the POSIX result of the buffer or null.
struct tm *localtime_r(const time_t *when, struct tm *parts) { return localtime_s(parts, when) == 0 ? parts : nullptr; }
struct tm *gmtime_r(const time_t *when, struct tm *parts) { return gmtime_s(parts, when) == 0 ? parts : nullptr; }

// The mode is ignored; new folders get the system's default permissions.
int mkdir(const char *path, int) { return _wmkdir(Utf8ToWide(path).c_str()); }
int mkdir(const wchar_t *path, int) { return _wmkdir(path); }

// Only the write bit of mode is kept: 0644 leaves the file writable, 0444 makes it read-only.
int chmod(const wchar_t *path, int mode) { return _wchmod(path, (mode & _S_IWRITE) ? _S_IREAD | _S_IWRITE : _S_IREAD); }
// Does nothing and reports success.
int fchmod(int, int) { return 0; }

int link(const wchar_t *from, const wchar_t *to) {
  // CreateHardLinkW takes the new name first, so `to` becomes the new link to the existing file
  // `from`.
  return CreateHardLinkW(to, from, nullptr) ? 0 : FailWithLastError();
}
int link(const char *from, const char *to) { return link(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str()); }

int fsync(int fd) {
  HANDLE file = HandleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  return FlushFileBuffers(file) ? 0 : FailWithLastError();
}
// Flushes the whole file, as fsync does.
int fdatasync(int fd) { return fsync(fd); }

ssize_t pread(int fd, void *buffer, size_t count, std::int64_t offset) {
  HANDLE file = HandleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  // The offset travels in the OVERLAPPED record, split into halves: offset 0x100000010 gives
  // Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = DWORD(std::uint64_t(offset));
  at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
  DWORD done = 0;
  // At most 1 GiB (0x40000000 bytes) is read per call, so the count fits a DWORD; a larger request
  // returns a short count that callers must loop on.
  DWORD chunk = count > 0x40000000u ? 0x40000000u : DWORD(count);
  if (!ReadFile(file, buffer, chunk, &done, &at)) {
    // Reading past the end reports ERROR_HANDLE_EOF, which becomes the POSIX end-of-file result of
    // 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return FailWithLastError();
  }
  return ssize_t(done);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, std::int64_t offset) {
  HANDLE file = HandleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED at{};
  at.Offset = DWORD(std::uint64_t(offset));
  at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
  DWORD done = 0;
  // Writes are capped at 1 GiB like reads; the returned count tells how much was written.
  DWORD chunk = count > 0x40000000u ? 0x40000000u : DWORD(count);
  if (!WriteFile(file, buffer, chunk, &done, &at)) return FailWithLastError();
  return ssize_t(done);
}

int mkostemp(char *name_template, int flags) {
  const size_t length = std::strlen(name_template);
  // The template must end in six X's; these are overwritten in place, so afterwards the template
  // holds the last name tried.
  if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0) return FailWith(EINVAL);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return FailWith(EIO);
    // Each of the six random bytes selects one of 36 lowercase letters and digits.
    for (int i = 0; i < 6; ++i) name_template[length - 6 + i] = kLetters[random[i] % 36];
    // O_EXCL makes an existing name fail with EEXIST, which leads to another try; any other error,
    // or success, returns immediately.
    int fd = open(name_template, O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return FailWith(EEXIST);
}

// A 64 KiB binary pipe; flags other than O_CLOEXEC are ignored.
int pipe2(int fds[2], int flags) { return _pipe(fds, 65536, _O_BINARY | (flags & O_CLOEXEC)); }

// Every caller is reported as user 0.
unsigned getuid() { return 0; }
unsigned geteuid() { return 0; }
int gettid() { return int(GetCurrentThreadId()); }

int gethostname(char *name, size_t size) {
  wchar_t wide[MAX_COMPUTERNAME_LENGTH + 64];
  DWORD length = DWORD(sizeof wide / sizeof wide[0]);
  if (!GetComputerNameExW(ComputerNameDnsHostname, wide, &length)) return FailWithLastError();
  std::string text = WideToUtf8(std::wstring_view(wide, length));
  // The name must fit together with its terminating NUL: "box" needs a size of at least 4.
  if (text.size() + 1 > size) return FailWith(ENAMETOOLONG);
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 0;
}

int setenv(const char *name, const char *value, int overwrite) {
  // std::getenv looks up the narrow environment; if the name is set and overwrite is 0, it is left
  // unchanged.
  if (!overwrite && std::getenv(name)) return 0;
  return _wputenv_s(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str()) == 0 ? 0 : FailWith(EINVAL);
}
// Setting an empty value through _wputenv_s removes the variable.
int unsetenv(const char *name) { return _wputenv_s(Utf8ToWide(name).c_str(), L"") == 0 ? 0 : FailWith(EINVAL); }

// ---- Signals

namespace {

// The handlers sigaction installed for SIGINT and SIGTERM; read by the
// console's control thread.
std::atomic<void (*)(int)> g_interrupt_handler{nullptr};
std::atomic<void (*)(int)> g_terminate_handler{nullptr};

// Runs on a thread the system creates. Ctrl+C maps to SIGINT, and every other console event
// (break, close, log-off, shut-down) maps to SIGTERM.
BOOL WINAPI OnConsoleControl(DWORD event) {
  void (*handler)(int) = nullptr;
  int signal_number = 0;
  if (event == CTRL_C_EVENT) {
    handler = g_interrupt_handler.load();
    signal_number = SIGINT;
  } else {
    handler = g_terminate_handler.load();
    signal_number = SIGTERM;
  }
  // Returning FALSE hands the event to the next handler; with no other handler installed, the
  // system's default ends the process.
  if (!handler) return FALSE;
  handler(signal_number);
  // The system ends the process when this returns from a close, log-off or
  // shut-down: give the engine the few seconds the system allows to stop
  // in order (main returns and exits the process before then).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
  // TRUE marks the event as handled, so a Ctrl+C does not end the process.
  return TRUE;
}

}  // namespace

int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action) {
  // The previous action is never reported; old_action only receives an empty record.
  if (old_action) *old_action = {};
  if (!action) return 0;
  // SIG_DFL and SIG_IGN both clear the handler, so the event falls through to the system default.
  void (*handler)(int) = (action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN) ? nullptr : action->sa_handler;
  if (signal_number == SIGINT) g_interrupt_handler.store(handler);
  else if (signal_number == SIGTERM) g_terminate_handler.store(handler);
  else return FailWith(EINVAL);
  // The console handler is installed once, on the first successful call, and serves both signals
  // by reading the atomics.
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(OnConsoleControl, TRUE); });
  return 0;
}

int sigemptyset(sigset_t *set) {
  *set = 0;
  return 0;
}
int sigaddset(sigset_t *set, int signal_number) {
  *set |= 1ul << (signal_number & 31);
  return 0;
}

// ---- pwd.h

struct passwd *getpwuid(unsigned) {
  // One record for the process's only account, filled once.
  static std::string name, home;
  static passwd record{};
  static std::once_flag filled;
  // The uid is ignored. An unset variable leaves its field empty, and the fields point into static
  // strings that stay valid for the life of the process.
  std::call_once(filled, [] {
    const wchar_t *profile = _wgetenv(L"USERPROFILE");
    const wchar_t *user = _wgetenv(L"USERNAME");
    home = profile ? WideToUtf8(profile) : std::string();
    name = user ? WideToUtf8(user) : std::string();
    record.pw_name = name.data();
    record.pw_dir = home.data();
    record.pw_shell = const_cast<char *>("");
  });
  return &record;
}

// ---- sys/mman.h

void *mmap(void *, size_t length, int protection, int, int fd, std::int64_t offset) {
  // Only read-only mappings of nonzero length are supported; the flags argument is ignored.
  if (protection != PROT_READ || length == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  HANDLE file = HandleOf(fd);
  // Sizes of 0 map the whole file at its current length.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) {
    FailWithLastError();
    return MAP_FAILED;
  }
  // The offset must be a multiple of the system's allocation granularity, or MapViewOfFile fails
  // and MAP_FAILED is returned.
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, DWORD(std::uint64_t(offset) >> 32), DWORD(offset), length);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  if (!view) {
    FailWithLastError();
    return MAP_FAILED;
  }
  return view;
}

// The length is ignored; the address must be the one mmap returned, and the whole view is
// released.
int munmap(void *address, size_t) { return UnmapViewOfFile(address) ? 0 : FailWithLastError(); }
// Does nothing and reports success.
int madvise(void *, size_t, int) { return 0; }

// ---- sys/resource.h

int getrlimit(int resource, struct rlimit *limit) {
  if (resource != RLIMIT_NOFILE) return FailWith(EINVAL);
  // Both limits are always reported as 8192 open files.
  limit->rlim_cur = limit->rlim_max = 8192;
  return 0;
}
// Accepts RLIMIT_NOFILE and changes nothing; any other resource fails with EINVAL.
int setrlimit(int resource, const struct rlimit *) { return resource == RLIMIT_NOFILE ? 0 : FailWith(EINVAL); }
