#pragma once

#include "library_store.h"
#include "serial_executor.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The serialising front of the library store: every operation, whoever asks for it, runs alone
// and to completion on the store's own thread, so a background import and an edit from the
// screen never interleave inside the store. Main-thread code co_awaits the returned QFuture;
// worker threads wait on it.
class LibraryStoreActor final {
public:
    explicit LibraryStoreActor(std::unique_ptr<LibraryStore> store)
        : m_store(std::move(store))
    {
    }

    ~LibraryStoreActor()
    {
        // Let queued operations finish before the store goes away.
        m_executor.waitUntilIdle();
    }

    LibraryStoreActor(const LibraryStoreActor&) = delete;
    LibraryStoreActor& operator=(const LibraryStoreActor&) = delete;

    // Runs operation(store) on the store's thread.
    template <class Operation>
    auto run(Operation operation) -> QFuture<std::invoke_result_t<Operation&, LibraryStore&>>
    {
        LibraryStore* store = m_store.get();
        return m_executor.submit([store, operation = std::move(operation)]() mutable { return operation(*store); });
    }

private:
    std::unique_ptr<LibraryStore> m_store;
    SerialExecutor m_executor;
};
