#include "failure_injector.h"

#include <cstdlib>
#include <unistd.h>

void QuorvelFailureInjector::checkpoint(std::string_view name)
{
    const char* enabled = std::getenv("QUORVEL_ENABLE_FAILURE_TESTS");
    if (enabled == nullptr || std::string_view(enabled) != "1")
        return;
    const char* point = std::getenv("QUORVEL_FAILURE_POINT");
    if (point == nullptr || std::string_view(point) != name)
        return;
    ::_exit(exitStatus);
}
