#pragma once

#include "quorvel_error.h"

#include <functional>
#include <optional>

// The error of type Error that the call throws, or nothing when it throws none.
template <class Error = QuorvelError>
std::optional<Error> errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}
