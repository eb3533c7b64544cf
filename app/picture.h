// -p: the picture of the tree written to a file, with no window and no
// display: a PNG drawn by the window's own drawing code into an offscreen
// OpenGL context, or an SVG of the same records.
#pragma once

#include "app/options.h"

// Scans the directory (options.dir, or chemin.txt's first line) or reads the
// saved tree (-f), lays it out as the window would and writes its
// kPictureSide square picture to options.pictureFile ("-": standard output)
// in options.pictureFormat, through a file beside the target renamed over it
// at the end. Returns the exit code: 0 when all of it was written; 1 with
// one line "arbo: ..." on stderr when the saved tree can't be read, the root
// can't be listed, no offscreen OpenGL context can be had (PNG), or the file
// can't be written (an older file then stays as it was). Directories below
// the root that could not be read are summed up in one line, as the viewer
// does.
int runPicture(const Options& options);
