// Stands in for a running copy of the application in the running-copy tests.
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {
void quit(int)
{
    _exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ignore-term") == 0)
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, quit);
    // Only now does a request meet the chosen handling.
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 1;
    for (;;)
        pause();
}
