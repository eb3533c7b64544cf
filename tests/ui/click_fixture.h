// Helpers for the click tests: a button list made from boxes, and a stub
// `afficher` on a PATH of its own with a fresh working directory and the
// record the stub writes.
#pragma once

#include "scene/Scene.h"
#include "ui/Click.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The values of `name` in one run's environment, as Launch::envRuns gives it
// (none when it is unset; more than one would be a fault).
inline std::vector<std::string> valuesOf(const std::vector<std::string>& run, const std::string& name) {
    std::vector<std::string> values;
    for (const std::string& e : run)
        if (e.compare(0, name.size() + 1, name + "=") == 0) values.push_back(e.substr(name.size() + 1));
    return values;
}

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
        envRecord = dir / "envs";
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", (dir / "empty" + ":" + dir / "bin").c_str(), 1);
        setenv("ARBO_RECORD", record.c_str(), 1);
        setenv("ARBO_RECORD_ENV", envRecord.c_str(), 1);
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldCwd), 0);
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("ARBO_RECORD");
        unsetenv("ARBO_RECORD_ENV");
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
    // The shared recording stub (tests/support/afficher-recorder) as
    // bin/afficher: it appends its argument count and then every argument to
    // the record, each followed by a NUL byte.
    void writeRecordingStub() {
        ASSERT_EQ(symlink(ARBO_TEST_SUPPORT_DIR "/afficher-recorder", (dir / "bin/afficher").c_str()), 0);
    }

    // The record split at its NUL bytes.
    std::vector<std::string> fields() const {
        std::ifstream in(record, std::ios::binary);
        std::vector<std::string> out;
        std::string field;
        while (std::getline(in, field, '\0')) out.push_back(field);
        return out;
    }

    // The environment of each run the recording stub wrote down: its entries
    // ("NAME=value"), in order.
    std::vector<std::vector<std::string>> envRuns() const {
        std::ifstream in(envRecord, std::ios::binary);
        std::vector<std::vector<std::string>> runs(1);
        std::string entry;
        while (std::getline(in, entry, '\0')) {
            if (entry.empty()) runs.emplace_back();
            else runs.back().push_back(entry);
        }
        runs.pop_back();  // the run not ended by its empty entry (none, normally)
        return runs;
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
    std::string envRecord;
    std::string oldPath;
    char oldCwd[4096];
};



// A button: left, right, bottom, top and name (cut as the layouts cut names).
struct Box {
    float xmin, xmax, ymin, ymax;
    std::string name;
};

// A button list of `boxes`, in order.
inline RecordList<SButton> buttonList(const std::vector<Box>& boxes) {
    RecordList<SButton> list;
    for (const Box& b : boxes) {
        SButton button{b.xmin, b.xmax, b.ymin, b.ymax, {}};
        copyButtonName(button.name, b.name.c_str());
        list.append(button);
    }
    return list;
}

// A button list and its hit test, made together.
struct Buttons {
    explicit Buttons(const std::vector<Box>& boxes) : list(buttonList(boxes)), hit(list) {}
    RecordList<SButton> list;
    HitTest hit;
};
