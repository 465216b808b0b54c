/*
 * Gives POSIX-style callers the mmap, munmap and madvise declarations and the protection, sharing
 * and advice constants they pass, with MAP_FAILED as mmap's failure value.
 */
#pragma once
// Read-only mappings of whole files (CreateFileMapping, MapViewOfFile).
#include <cstddef>
#include <cstdint>
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_SHARED 1
#define MAP_FAILED ((void *)-1)
#define MADV_HUGEPAGE 14
void *mmap(void *address, size_t length, int protection, int flags, int fd, std::int64_t offset);
int munmap(void *address, size_t length);
int madvise(void *address, size_t length, int advice);
