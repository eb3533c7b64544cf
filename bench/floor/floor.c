/* The least a single-threaded scan has to do: read every directory and stat
 * every entry once, relative to the open directory, without following links.
 * It sums the sizes and counts the entries, and keeps nothing else.
 *
 *   floor [--touch BYTES] DIR      prints "entries N bytes N"
 *   floor --threads N DIR          the same on N threads
 *
 * --touch also writes BYTES of fresh memory per entry, one entry after the
 * other, as a program that keeps records of what it scans must: the floor of
 * such a program, which shows what its memory alone costs on this machine.
 *
 * --threads reads on N threads at once, each taking the next directory from
 * one shared stack of paths (the deepest first): the floor of a parallel scan,
 * which builds nothing. A directory is opened by its path, the one lookup per
 * directory a scan that keeps no descriptors pays; its entries are weighed
 * relative to it.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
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

/* The parallel walk: a stack of directory paths to read, shared by the
 * threads, and how many directories are queued or being read. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static char** stack;
static size_t stacked;
static size_t stackRoom;
static size_t outstanding;

static void push(char** paths, size_t n) {
    pthread_mutex_lock(&lock);
    if (stacked + n > stackRoom) {
        stackRoom = (stacked + n) * 2;
        stack = realloc(stack, stackRoom * sizeof *stack);
        if (stack == NULL) abort();
    }
    for (size_t i = 0; i < n; ++i) stack[stacked++] = paths[i];
    outstanding += n;
    pthread_mutex_unlock(&lock);
    if (n == 1) pthread_cond_signal(&more);
    else if (n > 1) pthread_cond_broadcast(&more);
}

static void* reader(void* unused) {
    (void)unused;
    uint64_t counted = 0;
    uint64_t summed = 0;
    size_t room = 64;
    size_t found = 0;
    char** subdirectories = malloc(room * sizeof *subdirectories);
    struct stat st;
    for (;;) {
        pthread_mutex_lock(&lock);
        while (stacked == 0 && outstanding != 0) pthread_cond_wait(&more, &lock);
        if (stacked == 0) {
            pthread_mutex_unlock(&lock);
            break;
        }
        char* path = stack[--stacked];
        pthread_mutex_unlock(&lock);
        size_t length = strlen(path);
        found = 0;
        DIR* dir = opendir(path);
        struct dirent* d;
        while (dir != NULL && (d = readdir(dir)) != NULL) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            ++counted;
            if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            summed += (uint64_t)st.st_size;
            if (!S_ISDIR(st.st_mode)) continue;
            size_t nameLength = strlen(n);
            char* sub = malloc(length + nameLength + 2);
            memcpy(sub, path, length);
            sub[length] = '/';
            memcpy(sub + length + 1, n, nameLength + 1);
            if (found == room) subdirectories = realloc(subdirectories, (room *= 2) * sizeof *subdirectories);
            subdirectories[found++] = sub;
        }
        if (dir != NULL) closedir(dir);
        free(path);
        push(subdirectories, found);
        pthread_mutex_lock(&lock);
        if (--outstanding == 0) pthread_cond_broadcast(&more);
        pthread_mutex_unlock(&lock);
    }
    free(subdirectories);
    pthread_mutex_lock(&lock);
    entries += counted;
    bytes += summed;
    pthread_mutex_unlock(&lock);
    return NULL;
}

static int walkParallel(const char* path, unsigned threads) {
    char* root = strdup(path);
    push(&root, 1);
    pthread_t* ids = calloc(threads, sizeof *ids);
    for (unsigned i = 0; i < threads; ++i) {
        if (pthread_create(&ids[i], NULL, reader, NULL) != 0) {
            perror("pthread_create");
            return 1;
        }
    }
    for (unsigned i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
    free(ids);
    printf("entries %llu bytes %llu\n", (unsigned long long)entries, (unsigned long long)bytes);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--threads") == 0) {
        char* end = NULL;
        unsigned long threads = strtoul(argv[2], &end, 10);
        if (end != argv[2] && *end == 0 && threads >= 1 && threads <= 1024) return walkParallel(argv[3], (unsigned)threads);
        fprintf(stderr, "usage: floor [--touch BYTES] DIR | floor --threads N DIR\n");
        return 2;
    }
    const char* path = argc == 2 ? argv[1] : NULL;
    if (argc == 4 && strcmp(argv[1], "--touch") == 0) {
        char* end = NULL;
        touch = strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != 0 || touch > 65536) touch = 0;
        path = touch != 0 ? argv[3] : NULL;
    }
    if (path == NULL) {
        fprintf(stderr, "usage: floor [--touch BYTES] DIR | floor --threads N DIR\n");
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
