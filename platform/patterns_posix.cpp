// The pattern facility over POSIX fnmatch.
#include "platform/patterns.h"

#include <fnmatch.h>

bool NameMatchesPattern(const char* pattern, const char* name) { return fnmatch(pattern, name, 0) == 0; }
