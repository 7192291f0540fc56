/*
 * Forks one child for each combination of standard streams to close. Each child calls
 * QuorvelProcessFiles::fillStandardStreams, then opens a file, and reports the outcome through its
 * exit status. A status of 10 plus the descriptor means the new file took a number below 3. A
 * status of 20 plus a stream number means that closed stream is not linked to /dev/null. Zero
 * means both checks passed.
 */
#include "process_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns the target of the descriptor's /proc/self/fd link, or an empty string when readlink
// fails. Targets longer than 255 bytes come back cut short.
std::string linkOf(int descriptor)
{
    std::array<char, 256> target {};
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    return length < 0 ? std::string() : std::string(target.data(), std::size_t(length));
}

// A process started without some of standard input, output and error: once they are filled, a file
// it opens takes a number of its own, and the streams it lacked are /dev/null.
TEST(ProcessFilesTest, StandardStreamsAStartLackedAreFilledBeforeAnyFileTakesTheirNumbers)
{
    // Each row lists input, output and error in that order; true means the child closes that
    // stream before filling.
    const std::array<std::array<bool, 3>, 4> startedWithout { { { true, true, true }, { false, false, true },
        { true, false, true }, { false, true, false } } };
    for (const std::array<bool, 3>& closed : startedWithout) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes only POSIX calls and leaves with _exit, so gtest assertions and the
        // atexit handlers of the copied test process never run in it.
        if (child == 0) {
            for (int stream = 0; stream < 3; ++stream) {
                if (closed[std::size_t(stream)])
                    ::close(stream);
            }
            QuorvelProcessFiles::fillStandardStreams();
            const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
            // open takes the lowest free number, so any gap left among 0, 1 and 2 shows up here as
            // a result below 3. A failed open returns -1, which gives exit status 9.
            if (file < 3)
                ::_exit(10 + file);
            for (int stream = 0; stream < 3; ++stream) {
                if (closed[std::size_t(stream)] && linkOf(stream) != "/dev/null")
                    ::_exit(20 + stream);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that crashed or was killed fails here, before its exit status is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "started without input " << closed[0] << ", output " << closed[1] << ", error " << closed[2];
    }
}

}
