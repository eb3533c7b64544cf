// Running `afficher`: found on PATH, given exactly one argument that no shell
// reads, waited for, and survived whatever it does.
#include "click_fixture.h"
#include "platform/process.h"
#include "ui/Click.h"

#include <csignal>
#include <fcntl.h>
#include <sys/time.h>

namespace {

// One button over the whole upper-right quarter; a press at pixel (576, 192),
// scene (0.5, 0.5), selects it.
Buttons oneButtonNamed(const std::string& name) { return Buttons({{0.0f, 1.0f, 0.0f, 1.0f, name}}); }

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
        afficher_nom(oneButtonNamed(name).hit, 576, 192);
        expected.push_back("1");
        expected.push_back(name);
    }
    EXPECT_EQ(fields(), expected);
    // Nothing of any name was run or redirected.
    EXPECT_EQ(workEntries(), std::vector<std::string>{});
}

TEST_F(Launch, PressOnNoButtonPassesTheDefaultWord) {
    writeRecordingStub();
    afficher_nom(oneButtonNamed("only").hit, 0, 767);  // lower-left corner: no button there
    afficher_nom(Buttons(std::vector<Box>{}).hit, 576, 192);  // empty list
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
    Buttons entry = oneButtonNamed("entry");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir / "bin/afficher").c_str());
        if (c.body) writeStub(c.body, c.mode);
        EXPECT_EQ(RunCommandAndWait("afficher", "entry"), c.status);
        afficher_nom(entry.hit, 576, 192);  // and once more through the click path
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
