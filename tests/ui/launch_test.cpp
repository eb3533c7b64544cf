// Running `afficher`: found on PATH, given exactly one argument that no shell
// reads, waited for, and survived whatever it does.
#include "platform/process.h"
#include "scene/Scene.h"
#include "support/fixture.h"
#include "ui/Click.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test runs in a fresh working directory with a PATH of two entries: an
// empty directory, then the one that holds the stub (when one is written), so
// the lookup has to walk the path and no `afficher` installed on the machine
// can answer instead. Stubs name the tools they use by absolute path.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::makeDir(dir / "empty");
        fixture::makeDir(dir / "bin");
        fixture::makeDir(dir / "work");
        record = dir / "record";
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", (dir / "empty" + ":" + dir / "bin").c_str(), 1);
        setenv("ARBO_RECORD", record.c_str(), 1);
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldCwd), 0);
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("ARBO_RECORD");
        // Nothing may be left behind: no child running, none unreaped.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // Writes bin/afficher: a bash script running `body`, mode `mode`.
    void writeStub(const std::string& body, mode_t mode = 0755) {
        std::string path = dir / "bin/afficher";
        std::string text = "#!/bin/bash\n" + body + "\n";
        fixture::makeFile(path, text.size(), text);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // A stub that appends its argument count and then every argument to the
    // record, each followed by a NUL byte.
    void writeRecordingStub() { writeStub(R"(printf '%s\0' "$#" "$@" >>"$ARBO_RECORD")"); }

    // The record split at its NUL bytes.
    std::vector<std::string> fields() const {
        std::ifstream in(record, std::ios::binary);
        std::vector<std::string> out;
        std::string field;
        while (std::getline(in, field, '\0')) out.push_back(field);
        return out;
    }

    // Names of the entries of the working directory.
    std::vector<std::string> workEntries() const {
        std::vector<std::string> names;
        DIR* d = opendir((dir / "work").c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        if (d) closedir(d);
        return names;
    }

    fixture::TempDir dir;
    std::string record;
    std::string oldPath;
    char oldCwd[4096];
};

// One button over the whole upper-right quarter; a press at pixel (576, 192),
// scene (0.5, 0.5), selects it.
void oneButtonNamed(const std::string& name) {
    std::free(btnr);
    btnr = nullptr;
    countbtnr = 0;
    createButtonList();
    SButton b{0.0f, 1.0f, 0.0f, 1.0f, {}};
    copyButtonName(b.name, name.c_str());
    appendButton(b);
}

TEST_F(Launch, NameArrivesAsOneUnchangedArgument) {
    writeRecordingStub();
    std::string utf8Long;
    while (utf8Long.size() < 200) utf8Long += "\xc3\xa9";  // "é" repeated: the cut falls inside one
    char cut[kButtonNameSize];
    copyButtonName(cut, utf8Long.c_str());
    ASSERT_EQ(std::string(cut).size(), 150u);

    const std::string names[] = {
        "two words",
        "  blanks around  ",
        "tab\there",
        "it's",
        "say \"hi\"",
        "$(touch pwned)",
        "`touch pwned`",
        "a; touch pwned",
        "a | touch pwned",
        "a && touch pwned &",
        "<pwned",
        ">pwned",
        "2>pwned",
        "*",
        "?",
        "[a-z]*",
        "~",
        "$HOME",
        "${PATH}",
        "%PATH%",
        "!!",
        "back\\slash",
        "line\nbreak",
        "\n",
        "-n",
        "--help",
        "-",
        "#comment",
        "caf\xc3\xa9 \xe6\x9c\xa8 \xf0\x9f\x8c\xb3",
        "\xff\xfe not UTF-8",
        std::string(kButtonNameSize - 1, 'x'),
        cut,
    };
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        oneButtonNamed(name);
        afficher_nom(576, 192);
        expected.push_back("1");
        expected.push_back(name);
    }
    EXPECT_EQ(fields(), expected);
    // Nothing of any name was run or redirected.
    EXPECT_EQ(workEntries(), std::vector<std::string>{});
}

TEST_F(Launch, PressOnNoButtonPassesTheDefaultWord) {
    writeRecordingStub();
    oneButtonNamed("only");
    afficher_nom(0, 767);  // lower-left corner: no button there
    std::free(btnr);
    btnr = nullptr;
    countbtnr = 0;
    createButtonList();
    afficher_nom(576, 192);  // empty list
    EXPECT_EQ(fields(), (std::vector<std::string>{"1", kNoZone, "1", kNoZone}));
}

TEST_F(Launch, CommandThatCannotRunOrFailsIsSurvived) {
    struct Case {
        const char* what;
        const char* body;  // nullptr: no stub at all
        mode_t mode;
        int status;
    };
    const Case cases[] = {
        {"missing", nullptr, 0, -1},
        {"not executable", "exit 0", 0644, -1},
        {"exits non-zero", "exit 3", 0755, 3},
        {"killed by a signal", "kill -KILL $$", 0755, 128 + SIGKILL},
        {"prints a lot", R"(/usr/bin/head -c 8000000 /dev/zero; printf x >"$ARBO_RECORD")", 0755, 0},
    };
    // Standard output goes to /dev/null meanwhile, so the test log stays small.
    fflush(stdout);
    int savedOut = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    dup2(devNull, 1);
    close(devNull);
    oneButtonNamed("entry");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir / "bin/afficher").c_str());
        if (c.body) writeStub(c.body, c.mode);
        EXPECT_EQ(RunCommandAndWait("afficher", "entry"), c.status);
        afficher_nom(576, 192);  // and once more through the click path
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    // The big writer ran to its end both times.
    EXPECT_EQ(fields(), std::vector<std::string>{"x"});
}

void onAlarm(int) {}

TEST_F(Launch, WaitsToTheEndThroughSignals) {
    writeStub(R"(/usr/bin/sleep 0.3; printf done >"$ARBO_RECORD"; exit 7)");
    // A signal handler installed without restarting interrupts waitpid over
    // and over while the command sleeps.
    struct sigaction action{};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    struct sigaction old{};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    itimerval every5ms{{0, 5000}, {0, 5000}};
    itimerval off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, nullptr), 0);
    int status = RunCommandAndWait("afficher", "x");
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(fields(), std::vector<std::string>{"done"});
}

TEST_F(Launch, CommandGetsNoDescriptorButTheStandardThree) {
    // The viewer holds descriptors without close-on-exec (the configuration
    // stream, for one); the command must not inherit them.
    int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    int fd = fcntl(plain, F_DUPFD, 20);  // away from the shell's own low numbers
    close(plain);
    ASSERT_GE(fd, 20);
    setenv("ARBO_FD", std::to_string(fd).c_str(), 1);
    writeStub(R"([ -e /proc/$$/fd/$ARBO_FD ] && r=inherited || r=closed; printf '%s\0' "$r" >>"$ARBO_RECORD")");
    EXPECT_EQ(RunCommandAndWait("afficher", "x"), 0);
    close(fd);
    unsetenv("ARBO_FD");
    EXPECT_EQ(fields(), std::vector<std::string>{"closed"});
}

}  // namespace
