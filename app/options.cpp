/*
 * Turns the argument array into one Options value: a single getopt_long loop fills the fields,
 * then the settings are checked against each other, and last the operand left over becomes the
 * directory. Any error leaves through failure(), which hands back a fresh result, so a caller
 * never sees half-read settings beside an error. Messages name options through the same table
 * getopt reads, and text typed by the user passes through shown() first, which keeps each message
 * on one line. The parse goes through getopt's global variables, so two threads must not parse at
 * once.
 */
#include "app/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#ifndef ARBO_VERSION
#error "ARBO_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr const char* kHint = " (see arbo --help)";

// More threads than this is surely a typing error; the scan would only lose.
constexpr unsigned long kMaxThreads = 1024;

// Long options without a short one get values beyond any character.
enum : int { kInfoOption = 0x100, kDiskUsage, kExclude, kLabels, kIndex, kDb };

// With a null flag pointer getopt_long returns the last column, so a long option that has a short
// form comes back as its letter and one case in the switch serves both. The row of zeros ends the
// table for getopt_long and for longName alike.
const option kLongOptions[] = {
    {"threads", required_argument, nullptr, 't'},
    {"info", no_argument, nullptr, kInfoOption},
    {"labels", no_argument, nullptr, kLabels},
    {"output-file", required_argument, nullptr, 'o'},
    {"picture", required_argument, nullptr, 'p'},
    {"input-file", required_argument, nullptr, 'f'},
    {"disk-usage", no_argument, nullptr, kDiskUsage},
    {"one-file-system", no_argument, nullptr, 'x'},
    {"exclude", required_argument, nullptr, kExclude},
    {"index", required_argument, nullptr, kIndex},
    {"db", required_argument, nullptr, kDb},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing argument ':' rather than '?'.
constexpr const char* kShortOptions = ":t:o:p:f:xhV";

// Searches the table by returned value, which works because no two rows share one. It also finds
// the long name of an option known by its letter: 'o' gives "output-file".
const char* longName(int value) {
    for (const option* o = kLongOptions; o->name != nullptr; ++o)
        if (o->val == value) return o->name;
    return "?";
}

// Starts from a default Options, so whatever was parsed before the error is dropped. Callers pass
// text without the program's name, the hint or a line end.
Options failure(std::string what) {
    Options result;
    result.action = Options::Action::Error;
    result.error = "arbo: " + std::move(what) + kHint;
    return result;
}

// A count of threads: decimal digits only, 1 to kMaxThreads.
bool parseThreads(const char* text, unsigned* threads) {
    // strtoul itself would take leading spaces and a sign, turning "-1" into a huge value; asking
    // for a digit first refuses those and the empty string.
    if (text[0] < '0' || text[0] > '9') return false;
    // strtoul sets errno on overflow but doesn't clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // "12x" stops at the 'x' and is refused, as is 1025. Zero is refused too, since a `threads` of
    // 0 already means one per processor. The range is checked before the cast to unsigned, and
    // *threads is written only on success.
    if (errno != 0 || *end != '\0' || value == 0 || value > kMaxThreads) return false;
    *threads = static_cast<unsigned>(value);
    return true;
}

// `text` for a message of one line: control characters written as \n, \t,
// \r or \xHH, the rest as it is.
std::string shown(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative and fall
        // below 0x20. As unsigned it passes through, and accented names stay readable.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            // Room for the backslash, the 'x', two digits and the final zero: the escape byte
            // becomes \x1b.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The format a picture file's name asks for: its extension, in any case.
bool pictureFormatOf(const std::string& file, Options::PictureFormat* format) {
    // Standard output has no extension to go by, so "-" is settled before the name is looked at.
    if (file == "-") {
        *format = Options::PictureFormat::Png;
        return true;
    }
    // The length is compared first, so that the pointer can't start before the name. For "a.PNG",
    // 5 characters against 4, the comparison starts at offset 1 and ignores case.
    auto endsWith = [&file](const char* extension) {
        const std::size_t n = std::strlen(extension);
        return file.size() >= n && strcasecmp(file.c_str() + file.size() - n, extension) == 0;
    };
    if (endsWith(".png")) *format = Options::PictureFormat::Png;
    else if (endsWith(".svg")) *format = Options::PictureFormat::Svg;
    else return false;
    return true;
}

// Null is accepted because parseOptions has no element to give when optind lies outside the array.
bool isLong(const char* element) { return element != nullptr && std::strncmp(element, "--", 2) == 0; }

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
    // getopt_long moves operands behind the options in the array it is given:
    // it gets a copy, so the caller's argv stays as it was.
    std::vector<char*> args;
    // getopt starts at index 1, so slot 0 needs a filler; with a fixed one the caller's argv[0]
    // isn't needed, even when argc is 0.
    args.push_back(const_cast<char*>("arbo"));
    // The casts only suit getopt_long's signature: it reorders the pointers and leaves the
    // characters alone. optarg therefore points into the caller's strings, and the result keeps
    // copies in its own std::string fields.
    for (int i = 1; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    // Taken before the closing null is added, so that null, which mirrors the one ending a normal
    // argv, isn't counted as an argument.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    Options result;
    opterr = 0;  // the messages are ours, on one line
    optind = 0;  // 0, not 1: glibc then forgets the state of any earlier parse
    for (;;) {
        int c = getopt_long(count, args.data(), kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        // The element getopt just read (for a long option, always the last).
        const char* element = optind >= 1 && optind <= count ? args[optind - 1] : nullptr;
        switch (c) {
        // Returning here skips the rest of the line and the checks after the loop: "-h -o a -f b"
        // still gives the help, while "-t 0 -h" has already failed.
        case 'h': result.action = Options::Action::Help; return result;
        case 'V': result.action = Options::Action::Version; return result;
        case kInfoOption: result.info = true; break;
        case kLabels: result.labels = true; break;
        // A repeated option overwrites the earlier value: "-t 2 -t 4" leaves 4.
        case 't':
            if (!parseThreads(optarg, &result.threads))
                return failure("invalid number of threads '" + shown(optarg) + "'");
            break;
        case 'o':
            if (optarg[0] == '\0') return failure("empty file name for -o");
            result.exporting = true;
            result.exportFile = optarg;
            break;
        // Format and name are set in the same case, so with "-p a.svg -p b.png" the last one
        // decides both.
        case 'p':
            if (optarg[0] == '\0') return failure("empty file name for -p");
            if (!pictureFormatOf(optarg, &result.pictureFormat))
                return failure("the picture '" + shown(optarg) + "' must end in .png or .svg, or be '-'");
            result.picturing = true;
            result.pictureFile = optarg;
            break;
        case 'f':
            if (optarg[0] == '\0') return failure("empty file name for -f");
            result.importing = true;
            result.importFile = optarg;
            break;
        case 'x': result.oneFileSystem = true; break;
        case kDiskUsage: result.diskUsage = true; break;
        // The one option whose repeats add up instead of replacing each other.
        case kExclude: result.excludes.emplace_back(optarg); break;
        case kIndex:
            if (optarg[0] == '\0') return failure("empty file name for --index");
            result.indexing = true;
            result.indexFile = optarg;
            break;
        case kDb:
            if (optarg[0] == '\0') return failure("empty file name for --db");
            result.fromIndex = true;
            result.dbFile = optarg;
            break;
        // optopt holds the option's value, which is 'o' for both -o and --output-file. The element
        // read tells which spelling was used, so the message repeats the user's own form.
        case ':':
            if (isLong(element) || optopt >= kInfoOption)
                return failure(std::string("option '--") + longName(optopt) + "' requires an argument");
            return failure("option requires an argument -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'");
        default:  // '?'
            // glibc leaves optopt at 0 for a long option it doesn't know or finds ambiguous, so
            // the name has to come from the element. Returning here also keeps 0 away from the
            // strchr below, which would match it with the string's end.
            if (optopt == 0) return failure("unrecognized option '" + shown(element ? element : "") + "'");
            // A known option's value with an unknown character is impossible,
            // so a known value here is a long option given an argument it
            // doesn't take (--help=x).
            if ((optopt >= kInfoOption || std::strchr("hVtopfx", optopt) != nullptr) && isLong(element))
                return failure(std::string("option '--") + longName(optopt) + "' doesn't allow an argument");
            // An unknown letter, as in "-z". In a group such as "-zx" getopt hasn't moved past the
            // element yet, so `element` may be the one before it, even a long option; the known
            // value asked for above keeps that case out.
            return failure("invalid option -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'");
        }
    }
    // Checked after the loop, so the order of the options doesn't matter; when several pairs
    // clash, the first in this list is reported. -f with --index and --db with -o are allowed and
    // pass.
    if (result.exporting && result.importing) return failure("-o and -f can't be used together");
    if (result.exporting && result.picturing) return failure("-o and -p can't be used together");
    if (result.info && result.picturing) return failure("--info and -p can't be used together");
    // By now getopt has moved the operands to the end of the copy, from optind up to count, so
    // anything left there is a DIR.
    if (result.importing && optind < count) return failure("a DIR can't be given with -f");
    if (result.indexing && result.fromIndex) return failure("--index and --db can't be used together");
    if (result.indexing && result.exporting) return failure("--index and -o can't be used together");
    if (result.fromIndex && result.importing) return failure("--db and -f can't be used together");
    if (result.fromIndex && (result.oneFileSystem || !result.excludes.empty()))
        return failure("-x and --exclude can't be used with --db (the index was scanned with its own)");
    if (optind < count) {
        // For "arbo a b" optind is 1 and count 3: two operands remain, and the second, "b", is
        // named.
        if (count - optind > 1) return failure("extra operand '" + shown(args[optind + 1]) + "'");
        // Set apart from `dir` because an empty DIR is valid and must differ from none at all.
        result.hasDir = true;
        result.dir = args[optind];
    }
    return result;
}

// A string literal, so the caller has nothing to free. The options and the limit of 1024 are
// written out by hand: keep them in step with kLongOptions and kMaxThreads.
const char* usageText() {
    return "Usage: arbo [OPTION]... [DIR]\n"
           "Show where the space of the directory tree DIR goes: a treemap and a\n"
           "node-link diagram in one window. A left click on an entry runs\n"
           "'afficher NAME'; Escape or closing the window quits.\n"
           "\n"
           "Without DIR, the first line of the file chemin.txt in the working directory\n"
           "names the directory; with DIR, chemin.txt is not read. An empty DIR, like an\n"
           "empty, missing or special chemin.txt, shows the working directory.\n"
           "\n"
           "Options:\n"
           "  -t, --threads=N  scan and lay out with N threads (1 to 1024;\n"
           "                   default: one per processor)\n"
           "  -o, --output-file=FILE\n"
           "                   scan DIR and write the tree to FILE ('-': standard\n"
           "                   output) in ncdu's JSON export format; no window\n"
           "  -p, --picture=FILE\n"
           "                   write the picture to FILE, PNG or SVG by its\n"
           "                   extension ('-': PNG on standard output), and exit;\n"
           "                   no window, no display needed\n"
           "  -f, --input-file=FILE\n"
           "                   show the tree saved in FILE ('-': standard input),\n"
           "                   written by arbo -o, ncdu -o or gdu -o, instead of\n"
           "                   scanning (no DIR)\n"
           "  --index=DB       scan DIR (or read -f FILE) and write it into the SQLite\n"
           "                   database DB, replaced once complete; no window\n"
           "  --db=DB          show DIR, a directory inside the tree indexed in DB\n"
           "                   (default: its root), from the index without reading\n"
           "                   the disk; with -o, write it to FILE instead\n"
           "  --disk-usage     weigh the bytes allocated on disk instead of the\n"
           "                   apparent size, a file of several hard links once\n"
           "  -x, --one-file-system\n"
           "                   don't enter directories on other file systems\n"
           "  --exclude=PATTERN\n"
           "                   leave out entries whose name matches the shell\n"
           "                   PATTERN, with all they hold (repeatable)\n"
           "      --info       start with the information panel shown\n"
           "      --labels     write the entries' names in the picture\n"
           "  -h, --help       print this help and exit\n"
           "  -V, --version    print the version and exit\n"
           "  --               end the options: what follows is DIR\n"
           "\n"
           "Keys and mouse in the window:\n"
           "  left click       run 'afficher NAME' on the entry\n"
           "  right click      zoom into the directory at that point\n"
           "  Backspace        up one level\n"
           "  Home             back to the scanned root\n"
           "  i                show or hide the information panel\n"
           "  l                show or hide the names in the picture\n"
           "  ? or F1          show or hide this list in the panel\n"
           "  F5               scan the tree again (not a tree read with -f or --db)\n"
           "  Escape           quit\n"
           "\n"
           "Exit status: 0 after Escape or a closed window, or after a complete\n"
           "export, picture or index; 1 when no window can be opened (no display,\n"
           "no OpenGL) or the display went away, when an export, a picture or an\n"
           "index can't be written, or a saved tree or an index can't be read; 2 on\n"
           "a command-line error;\n"
           "128 + N when signal N (HUP, INT, TERM) ended the viewer.\n";
}

// The pieces are joined at compile time, so ARBO_VERSION has to be defined as a quoted string.
const char* versionText() { return "arbo " ARBO_VERSION "\n"; }
