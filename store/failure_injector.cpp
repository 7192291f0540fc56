/*
 * Reads both environment variables on every call, with nothing cached, so each process of a test
 * harness can choose its point; checkpoint exits only when requested agrees.
 */
#include "failure_injector.h"

#include <cstdlib>
#include <unistd.h>

bool QuorvelFailureInjector::requested(std::string_view name)
{
    const char* enabled = std::getenv("QUORVEL_ENABLE_FAILURE_TESTS");
    if (enabled == nullptr || std::string_view(enabled) != "1")
        return false;
    const char* point = std::getenv("QUORVEL_FAILURE_POINT");
    return point != nullptr && std::string_view(point) == name;
}

void QuorvelFailureInjector::checkpoint(std::string_view name)
{
    if (requested(name))
        ::_exit(exitStatus);
}
