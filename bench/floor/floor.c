/* The least a single-threaded scan has to do: read every directory and stat
 * every entry once, relative to the open directory, without following links.
 * It sums the sizes and counts the entries, and keeps nothing else.
 *
 *   floor DIR      prints "entries N bytes N"
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static uint64_t entries;
static uint64_t bytes;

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
    if (argc != 2) {
        fprintf(stderr, "usage: floor DIR\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(fd);
    printf("entries %llu bytes %llu\n", (unsigned long long)entries, (unsigned long long)bytes);
    return 0;
}
