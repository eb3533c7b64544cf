// The command line: `arbo [OPTIONS] [DIR]`, read with getopt_long. No I/O
// here: the caller prints what the result says and acts on it.
#pragma once

#include <string>
#include <vector>

struct Options {
    enum class Action {
        Run,      // open the window on `dir` (or on chemin.txt's directory)
        Help,     // print usageText() on stdout, exit 0
        Version,  // print versionText() on stdout, exit 0
        Error,    // print `error` on stderr, exit 2
    };
    Action action = Action::Run;
    // Whether a DIR was given; when it was, chemin.txt is not read at all.
    bool hasDir = false;
    // The DIR given, byte for byte; "" shows the working directory, as an
    // empty chemin.txt line does.
    std::string dir;
    // Threads for the scan and the layouts: 0 for one per processor.
    unsigned threads = 0;
    // --info: the information panel is shown from the start.
    bool info = false;
    // --labels: names written in the picture from the start.
    bool labels = false;
    // -o FILE: scan and write the tree to FILE ("-": standard output) in
    // ncdu's JSON export format, then exit; no window.
    bool exporting = false;
    std::string exportFile;
    // -p FILE: scan (or read with -f) and write the picture to FILE, a PNG
    // or an SVG file by its extension ("-": PNG on standard output), then
    // exit; no window, no display needed.
    enum class PictureFormat { Png, Svg };
    bool picturing = false;
    std::string pictureFile;
    PictureFormat pictureFormat = PictureFormat::Png;
    // -f FILE: show the tree saved in FILE ("-": standard input) instead of
    // scanning; no DIR then.
    bool importing = false;
    std::string importFile;
    // --index=DB: scan (or read -f FILE) and write the tree into the SQLite
    // database DB, then exit; no window.
    bool indexing = false;
    std::string indexFile;
    // --db=DB: show DIR (a path inside the indexed tree; its root when none)
    // from the index DB instead of scanning; with -o, write it to a file.
    bool fromIndex = false;
    std::string dbFile;
    // --disk-usage: weigh allocated bytes, hard links once.
    bool diskUsage = false;
    // -x, --one-file-system: don't enter directories on other devices.
    bool oneFileSystem = false;
    // --exclude PATTERN, in the order given: names left out of the scan.
    std::vector<std::string> excludes;
    // For Action::Error: one line, starting "arbo: " and ending with the hint
    // to --help, without the line end.
    std::string error;
};

// Reads argv[1..argc-1] (argv[0] is not looked at). argv itself is left
// untouched (getopt_long reorders a copy), and the parse starts afresh on
// every call, so it may be called any number of times. The first -h or -V
// wins over what follows it; an error before it wins over it.
Options parseOptions(int argc, const char* const* argv);

// The usage text printed by --help, every option named, ending with a line end.
const char* usageText();

// "arbo X.Y.Z\n": the project's version.
const char* versionText();

// The exit status of a command-line error.
constexpr int kUsageExitCode = 2;
