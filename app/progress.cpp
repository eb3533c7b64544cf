#include "app/progress.h"

#include "app/startup.h"
#include "platform/threads.h"
#include "scan/ScanProgress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes the escape of the control byte `c` into `out` (room for 4); returns
// its length.
std::size_t escapeControl(unsigned char c, char* out) {
    const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (named != nullptr) {
        std::memcpy(out, named, 2);
        return 2;
    }
    static const char hex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex[c >> 4];
    out[3] = hex[c & 15];
    return 4;
}

// One unit of `text` from `at`: a control byte (as wide as its escape), a
// whole UTF-8 character (one column, two from three bytes up: wide
// characters are of those), or a byte that starts none (one column: a
// terminal shows a replacement mark). Stores its length in *length and
// returns its width in columns.
unsigned unitAt(std::string_view text, std::size_t at, std::size_t* length) {
    auto c = static_cast<unsigned char>(text[at]);
    *length = 1;
    if (isControl(c)) {
        char escape[4];
        return static_cast<unsigned>(escapeControl(c, escape));
    }
    if (c < 0x80) return 1;
    std::size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > text.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    *length = n;
    return n >= 3 ? 2 : 1;
}

// Appends `text` made terminal-safe to `out` (at `*used` of `capacity`,
// keeping room for the terminator); stops before a unit that doesn't fit.
void appendSafe(char* out, std::size_t capacity, std::size_t* used, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        unitAt(text, at, &length);
        auto c = static_cast<unsigned char>(text[at]);
        char escape[4];
        const char* piece = text.data() + at;
        std::size_t pieceLength = length;
        if (isControl(c)) {
            pieceLength = escapeControl(c, escape);
            piece = escape;
        }
        if (*used + pieceLength + 1 > capacity) return;
        std::memcpy(out + *used, piece, pieceLength);
        *used += pieceLength;
        at += length;
    }
}

std::size_t columnsOf(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) columns += unitAt(text, at, &length);
    return columns;
}

// Writes all of `data` to `fd`, through interruptions; gives up on an error.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

unsigned terminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Writes `bytes` in binary units into `out` (room for 32).
void formatBytes(std::uint64_t bytes, char* out, std::size_t capacity) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        std::snprintf(out, capacity, "%" PRIu64 " B", bytes);
        return;
    }
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Past 1023.95 the value would print as "1024.0": the next unit then.
    while (value >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(out, capacity, "%.1f %s", value, units[unit]);
}

}  // namespace

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c))) {
            char escape[4];
            out.append(escape, escapeControl(static_cast<unsigned char>(c), escape));
        } else {
            out += c;
        }
    }
    return out;
}

std::string humanBytes(std::uint64_t bytes) {
    char text[32];
    formatBytes(bytes, text, sizeof text);
    return text;
}

std::string rootWarning(const std::string& rootPath, const ScanReport& report) {
    if (report.rootListed || report.rootError == 0) return {};
    return "arbo: cannot read directory \"" + terminalSafe(rootPath.empty() ? "." : rootPath) +
           "\": " + std::strerror(report.rootError);
}

std::string unreadableSummary(const ScanReport& report) {
    if (report.unreadable == 0) return {};
    std::string path = terminalSafe(report.firstUnreadable);
    if (report.unreadable == 1) return "arbo: 1 directory could not be read: " + path;
    return "arbo: " + std::to_string(report.unreadable) + " directories could not be read, first: " + path;
}

std::size_t formatProgressLine(char* out, std::size_t capacity, std::uint64_t entries, std::uint64_t bytes,
                               std::string_view directory, unsigned columns) {
    char size[32];
    formatBytes(bytes, size, sizeof size);
    char head[96];
    int headLength = std::snprintf(head, sizeof head, "arbo: %" PRIu64 " entries, %s, ", entries, size);
    std::size_t room = columns > 1 ? columns - 1 : 1;
    std::size_t used = 0;
    // The head is ASCII: one column a byte.
    std::size_t keep = std::min({static_cast<std::size_t>(headLength), room, capacity - 1});
    std::memcpy(out, head, keep);
    used = keep;
    room -= keep;
    std::size_t width = columnsOf(directory);
    if (width > room) {
        // Too wide: keep the end of the path, which names the directory.
        const std::size_t dots = 3;
        std::size_t at = 0;
        while (at < directory.size() && (room < dots || width > room - dots)) {
            std::size_t length = 0;
            width -= unitAt(directory, at, &length);
            at += length;
        }
        directory.remove_prefix(at);
        if (room >= dots && used + dots + 1 <= capacity) {
            std::memcpy(out + used, "...", dots);
            used += dots;
        }
    }
    appendSafe(out, capacity, &used, directory);
    out[used] = '\0';
    return used;
}

struct ProgressLine::Printer {
    ScanProgress* progress = nullptr;
    int fd = -1;
    Thread thread;

    // The printer's body. Its buffers are on its stack: it asks nothing of
    // the C heap, which would give this thread an arena of its own.
    void run() {
        using namespace std::chrono_literals;
        if (progress->waitForEnd(450ms)) return;
        char path[4096];
        char line[8192];
        bool shown = false;
        for (;;) {
            // The scan names the next directory it enters meanwhile.
            progress->requestPath();
            if (progress->waitForEnd(50ms)) break;
            progress->copyPath(path, sizeof path);
            line[0] = '\r';
            std::size_t n = 1 + formatProgressLine(line + 1, sizeof line - 8, progress->entries(), progress->bytes(),
                                                   path, terminalColumns(fd));
            // Clears what a longer line before left on the right.
            std::memcpy(line + n, "\033[K", 3);
            writeAll(fd, line, n + 3);
            shown = true;
            if (progress->waitForEnd(150ms)) break;
        }
        if (shown) writeAll(fd, "\r\033[K", 4);
    }
};

ProgressLine::ProgressLine() = default;

ProgressLine::~ProgressLine() { stop(); }

bool ProgressLine::start(ScanProgress& progress, int fd) {
    if (printer_ != nullptr || isatty(fd) != 1) return false;
    printer_ = new Printer;
    printer_->progress = &progress;
    printer_->fd = fd;
    Printer* printer = printer_;
    if (!printer_->thread.start([printer] { printer->run(); })) {
        delete printer_;
        printer_ = nullptr;
        return false;
    }
    return true;
}

void ProgressLine::stop() {
    if (printer_ == nullptr) return;
    // Also ends the line of a scan that never finished (it threw).
    printer_->progress->finish();
    printer_->thread.join();
    delete printer_;
    printer_ = nullptr;
}

std::size_t loadTreeWithMessages(const std::string& rootPath, unsigned threads, const ScanRules* rules,
                                 ScanReport* given, ScanProgress* watched) {
    ScanProgress own;
    ScanProgress& progress = watched != nullptr ? *watched : own;
    ProgressLine line;
    line.start(progress, STDERR_FILENO);
    ScanReport ownReport;
    ScanReport& report = given != nullptr ? *given : ownReport;
    std::size_t entries = loadTree(rootPath, threads, &report, &progress, rules);
    // The line is gone before anything else is said.
    line.stop();
    std::string message = rootWarning(rootPath, report);
    if (message.empty()) message = unreadableSummary(report);
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    return entries;
}
