/* The least a single-threaded scan has to do: read every directory and stat
 * every entry once, relative to the open directory, without following links.
 * It sums the sizes and counts the entries, and keeps nothing else.
 *
 *   floor [--touch BYTES] DIR      prints "entries N bytes N"
 *
 * --touch also writes BYTES of fresh memory per entry, one entry after the
 * other, as a program that keeps records of what it scans must: the floor of
 * such a program, which shows what its memory alone costs on this machine.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static uint64_t entries;
static uint64_t bytes;
static size_t touch;       /* bytes written per entry */
static char* memory;       /* where they go, or null */
static size_t memoryUsed;
static size_t memoryReady; /* bytes faulted in so far */
static size_t memorySize;

/* Faults memory in 2 MB at a time, as cheaply as the kernel allows. */
static void prepare(size_t needed) {
    while (memoryReady < needed && memoryReady < memorySize) {
#ifdef MADV_POPULATE_WRITE
        madvise(memory + memoryReady, (size_t)2 << 20, MADV_POPULATE_WRITE);
#endif
        memoryReady += (size_t)2 << 20;
    }
}

static void walk(int fd) {
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return;
    }
    struct dirent* d;
    struct stat st;
    while ((d = readdir(dir)) != NULL) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        ++entries;
        if (memory != NULL && memoryUsed + touch <= memorySize) {
            prepare(memoryUsed + touch);
            memset(memory + memoryUsed, (int)(entries & 0xFF) | 1, touch);
            memoryUsed += touch;
        }
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bytes += (uint64_t)st.st_size;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) walk(sub);
        }
    }
    closedir(dir);
}

int main(int argc, char** argv) {
    const char* path = argc == 2 ? argv[1] : NULL;
    if (argc == 4 && strcmp(argv[1], "--touch") == 0) {
        char* end = NULL;
        touch = strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != 0 || touch > 65536) touch = 0;
        path = touch != 0 ? argv[3] : NULL;
    }
    if (path == NULL) {
        fprintf(stderr, "usage: floor [--touch BYTES] DIR\n");
        return 2;
    }
    if (touch != 0) {
        /* Address space only; pages come as they are written. */
        memorySize = (size_t)64 << 30;
        memory = mmap(NULL, memorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            perror("mmap");
            return 1;
        }
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    walk(fd);
    printf("entries %llu bytes %llu\n", (unsigned long long)entries, (unsigned long long)bytes);
    return 0;
}
