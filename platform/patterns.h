// Pattern facility: shell wildcard patterns matched against names, as the
// shell, du and find match them.
#pragma once

// True when the name `name` matches the pattern `pattern`: `*` any run of
// bytes, `?` any one byte, `[...]` a set, `\` quotes the next byte; a leading
// dot is matched by a wildcard like any other byte (fnmatch without flags).
// Both are terminated strings of any bytes.
bool NameMatchesPattern(const char* pattern, const char* name);
