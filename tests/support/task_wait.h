#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs a task to its end in a nested event loop and gives its value or rethrows its error.
// QCoro 0.8's waitFor never returns when the task throws, so tests wait through this instead.
template <class T>
    requires(!std::is_void_v<T>)
T waitForTask(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    auto caught = [](QCoro::Task<T> inner, std::exception_ptr& error) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> value = QCoro::waitFor(caught(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void waitForTask(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    auto caught = [](QCoro::Task<void> inner, std::exception_ptr& error) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(caught(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
}
