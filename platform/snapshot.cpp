/*
 * Offers no snapshot listing: each request gets null, whatever the string.
 */
#include "platform/files_internal.h"

namespace platform_files {

Listing* takeSnapshotListing(const std::string&) { return nullptr; }

}  // namespace platform_files
