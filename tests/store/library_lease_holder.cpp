// Takes the lease on the folder given as its argument, says "held" and waits to be killed.
#include "library_lease.h"

#include "quorvel_error.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    QuorvelLibraryLease lease(QFile::decodeName(argv[1]));
    try {
        lease.acquire();
    } catch (const QuorvelError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
