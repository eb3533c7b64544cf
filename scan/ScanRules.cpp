/*
 * Tests a name against the exclude patterns, stopping at the first match.
 */
#include "scan/ScanRules.h"

#include "platform/patterns.h"

bool ScanRules::leavesOut(const char* name) const {
    for (const std::string& pattern : excludes)
        if (NameMatchesPattern(pattern.c_str(), name)) return true;
    return false;
}
