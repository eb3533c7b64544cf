// Standard streams facility: making sure descriptors 0, 1 and 2 are taken
// before the program opens anything, implemented over POSIX.
#pragma once

// Opens /dev/null, for reading only, onto each of the descriptors 0, 1 and 2
// that is closed, so that no file, directory or connection the program opens
// later gets one of them and is taken for standard input, output or error
// (a message written to it, a command started inheriting it). Reading one of
// them then gives end of file and writing to it fails as writing to a closed
// descriptor does, so the program behaves as it would with it closed. Call
// first thing in main, before anything is opened. Returns false when one was
// closed and could not be taken; the others are taken as far as they can be.
bool TakeMissingStandardDescriptors();
