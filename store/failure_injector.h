#pragma once

#include <string_view>

// Named points inside operations that change the library or publish files, at which a test
// harness can end the process abruptly to reproduce a crash there, or (shutdownAfterStore) force
// an order that otherwise depends on the scheduler. Acts only when QUORVEL_ENABLE_FAILURE_TESTS
// is exactly "1" and QUORVEL_FAILURE_POINT names the point.
namespace QuorvelFailureInjector {

inline constexpr int exitStatus = 86;

namespace Point {
inline constexpr std::string_view migrationBeforeCommit = "migration-before-commit";
inline constexpr std::string_view backupAfterCopy = "backup-after-copy";
inline constexpr std::string_view goodreadsAfterStaging = "goodreads-after-staging";
// Every book of the import is written in its transaction, which is not committed yet.
inline constexpr std::string_view goodreadsBeforeCommit = "goodreads-before-commit";
inline constexpr std::string_view audibleAfterStaging = "audible-after-staging";
inline constexpr std::string_view relocationAfterCopy = "relocation-after-copy";
// The write-ahead log's checkpoint has written into the library file, which is not marked anew yet.
inline constexpr std::string_view checkpointBeforeMark = "checkpoint-before-mark";
inline constexpr std::string_view publishingAfterStaging = "publishing-after-staging";
// The model waits for the store's shutdown only after the store thread has finished it.
inline constexpr std::string_view shutdownAfterStore = "shutdown-after-store";
// Not an end: every database asked for read-write is opened read-only, as for a file this user
// may only read.
inline constexpr std::string_view readOnlyOpen = "read-only-open";
}

// Whether the environment asks for this point.
bool requested(std::string_view name);

// Ends the process at once with exitStatus (no exit handlers, nothing flushed or released)
// when the environment asks for this point; otherwise returns.
void checkpoint(std::string_view name);

}
