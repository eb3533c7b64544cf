// What the start-up says on standard error about the scan: a progress line
// while a long scan runs on a terminal, then one line about what could not be
// read. The scanners count; this puts their counts into words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ScanReport;
struct ScanRules;
class ScanProgress;

// `text` made safe to write to a terminal: each control byte (below 0x20,
// and 0x7F) is written as an escape, \n, \r and \t for those three and \xHH
// for the others, so that no name can move the cursor, change colours or end
// a line; every other byte is kept as it is.
std::string terminalSafe(std::string_view text);

// `bytes` in binary units, as disk-usage tools give them: "0 B", "1023 B",
// "1.0 KiB", "1.2 GiB", "3.5 TiB" (one decimal from KiB up).
std::string humanBytes(std::uint64_t bytes);

// The warning for a root that could not be listed, without a line end:
//   arbo: cannot read directory "PATH": REASON
// REASON is strerror(report.rootError); the working directory ("") is
// named ".". Empty when the root was listed, or left alone on purpose
// (a kernel pseudo-filesystem: rootError 0).
std::string rootWarning(const std::string& rootPath, const ScanReport& report);

// The summary of the directories below the root that could not be read,
// without a line end:
//   arbo: 1 directory could not be read: PATH
//   arbo: 12 directories could not be read, first: PATH
// Empty when there are none.
std::string unreadableSummary(const ScanReport& report);

// Writes into `out` (`capacity` bytes, at least 1, terminated) the progress
// line for `entries` entries of `bytes` bytes with `directory` being read:
//   arbo: 123456 entries, 1.2 GiB, DIRECTORY
// made safe for a terminal and at most `columns` - 1 columns wide, so that
// the terminal never wraps it (a too long directory keeps its end, after
// "..."; a character of three bytes or more counts as two columns). Returns
// the line's length in bytes.
std::size_t formatProgressLine(char* out, std::size_t capacity, std::uint64_t entries, std::uint64_t bytes,
                               std::string_view directory, unsigned columns);

// A progress line on a terminal while a scan runs. Nothing is shown during the
// first half second, so that a quick scan stays silent; then the line is
// rewritten in place (carriage return, clear to the end of the line) five
// times a second, cut to the terminal's width (80 columns when it can't be
// read), and erased as soon as the scan finishes (ScanProgress::finish).
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Starts showing `progress` on the descriptor `fd` from a thread of its
    // own. Returns false, showing nothing, when `fd` is not a terminal or the
    // thread can't start. `progress` must outlive stop().
    bool start(ScanProgress& progress, int fd);
    // Finishes `progress` when the scan didn't, and waits until the line is
    // erased. Does nothing when start didn't start anything.
    void stop();

private:
    struct Printer;
    Printer* printer_ = nullptr;
};

// loadTree(rootPath, threads) with its messages on standard error: the
// progress line when standard error is a terminal, erased when the scan ends;
// then the root's warning or the summary of unreadable directories, one line
// at most. Returns what loadTree returns. `rules` as loadTree takes them;
// `report`, when given, receives how the scan ended; `progress`, when given,
// is what the scan counts into (and finishes), for others to watch as well.
std::size_t loadTreeWithMessages(const std::string& rootPath, unsigned threads, const ScanRules* rules = nullptr,
                                 ScanReport* report = nullptr, ScanProgress* progress = nullptr);
