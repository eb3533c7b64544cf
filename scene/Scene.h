// The scene: three flat lists of drawing records, filled once at start-up by
// the two layouts, then only read by the frame loop and the click hit test.
#pragma once

#include <cstddef>

// A filled, outlined rectangle spanned by two opposite corners.
struct SQuad {
    float x1;
    float y1;
    float x2;
    float y2;
    float shade;
};

// A segment from (x1, y1) to (x2, y2), marked on its end point.
struct SLine {
    float x1;
    float y1;
    float x2;
    float y2;
    float shade;
};

constexpr std::size_t kButtonNameSize = 152;

// A clickable region: left, right, bottom, top, and the entry's name.
struct SButton {
    float xmin;
    float xmax;
    float ymin;
    float ymax;
    char name[kButtonNameSize];
};

// Each list is one block holding exactly `count` records, grown by one record
// per append, never shrunk, and freed only by releaseSceneLists. A block is in
// address space reserved for its list (so growing never moves it), or on the C
// heap where none could be reserved; code outside this file never frees one.
extern SQuad* quadrilateres;
extern int countquadrilateres;
extern SLine* lignes;
extern int countlignes;
extern SButton* btnr;
extern int countbtnr;

// Makes the button list an empty block. The very first step of start-up; ends
// the process if the block can't be had.
void createButtonList();

// Frees the three lists and sets them empty (null, count 0). For tests and
// tools that build several scenes in one process.
void releaseSceneLists();

// Makes room at once for `quads`, `lines` and `buttons` more records in the
// three lists, faulted in by up to `helpers` threads while the layouts start
// appending (0: on this thread, now). Only a speed-up: a list that can't get
// the room grows record by record as usual.
void prepareSceneLists(std::size_t quads, std::size_t lines, std::size_t buttons, unsigned helpers);

// Append one record: grow the block to exactly count + 1 records, copy the
// record in, then count it. A failed allocation ends the process with one line
// on standard error and exit status 1; the list is never written through it.
void appendQuad(const SQuad& quad);
void appendLine(const SLine& line);
void appendButton(const SButton& button);

// A run lets a second thread write buttons into room made beforehand while
// this one appends others before them. beginButtonRun opens a run on the
// calling thread, for the `count` records from index `first` of the button
// list: until endButtonRun, that thread's appendButton writes there, in
// order, and leaves the count alone. Returns false, opening nothing, when that
// room isn't all usable already (prepareSceneLists makes it).
bool beginButtonRun(std::size_t first, std::size_t count);

// Closes the calling thread's run; returns how many buttons it was given.
// Only the first `count` of them were written: more means the run was short.
std::size_t endButtonRun();

// Counts `count` more buttons, written by a run that started at the present
// count, as part of the list.
void countRunButtons(std::size_t count);

// Copies `name` into `out` whole when it fits (151 bytes and the terminator);
// a longer name is cut at 151 bytes, moved back to the first byte of a UTF-8
// character the cut would split.
void copyButtonName(char (&out)[kButtonNameSize], const char* name);

