// The whole-file facility over POSIX: read, mkostemp, write, rename.
#include "platform/wholefiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

int ReadWholeFile(const char* path, std::string* data) {
    int fd = path == nullptr ? STDIN_FILENO : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::string out;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = lastError();
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (path != nullptr) close(fd);
    if (error == 0) data->swap(out);
    return error;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
    if (fd_ >= 0 && !toOutput_) {
        close(fd_);
        unlink(temporary_.c_str());
    } else if (fd_ >= 0 && owned_) {
        close(fd_);
    }
    fd_ = -1;
    owned_ = false;
}

int ReplacementFile::open(const char* target) {
    discard();
    error_ = 0;
    if (target == nullptr) {
        toOutput_ = true;
        owned_ = false;
        fd_ = STDOUT_FILENO;
        return 0;
    }
    toOutput_ = false;
    target_ = target;
    // A link is written through: the file it names is replaced, the link
    // stays.
    struct stat st {};
    if (lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(target, nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    }
    // A device or a FIFO is written to as it is: it can't be replaced.
    bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) return lastError();
        toOutput_ = true;
        owned_ = true;
        return 0;
    }
    // In the target's folder, so that the rename stays on one file system.
    std::string::size_type slash = target_.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = folder + "." + name + ".XXXXXX";
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) return lastError();
    // mkostemp makes the file 0600: the file replaced keeps its mode, a new
    // one is as readable as any new file.
    mode_t mode = 0;
    if (exists && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
    return 0;
}

int ReplacementFile::write(const char* data, std::size_t size) {
    if (error_ != 0) return error_;
    if (fd_ < 0) return error_ = EBADF;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error_ = n < 0 ? lastError() : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReplacementFile::commit() {
    if (error_ == 0 && fd_ < 0) error_ = EBADF;
    if (error_ != 0) {
        discard();
        return error_;
    }
    if (toOutput_) {
        if (owned_ && close(fd_) != 0) error_ = lastError();
        fd_ = -1;
        owned_ = false;
        return error_;
    }
    // No fsync: a full disk shows at write or close, and an export is no
    // more precious than the scan it records; the rename only keeps a failed
    // export from replacing a good one.
    if (close(fd_) != 0) error_ = lastError();
    fd_ = -1;
    if (error_ == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) error_ = lastError();
    if (error_ != 0) unlink(temporary_.c_str());
    return error_;
}
