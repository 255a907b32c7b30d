#pragma once
// The source revision the program was built from, for the log's report: the commit's full hash,
// followed by " (modified)" when tracked files differed from it, or "unknown" for a build outside a git
// checkout. The definition is written by the build (scripts/build_revision.cmake).

namespace salvor {

const char* buildRevision();

}  // namespace salvor
