#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

// Gathers every request made within one event-loop turn into one call on the next turn, so a
// view that follows several model signals redraws once per turn. Held as a member of its owner:
// a call still queued when the owner goes is dropped with it.
class QueuedRefresh final {
public:
    QueuedRefresh(QObject* owner, std::function<void()> refresh)
        : m_owner(owner)
        , m_refresh(std::move(refresh))
    {
    }
    QueuedRefresh(const QueuedRefresh&) = delete;
    QueuedRefresh& operator=(const QueuedRefresh&) = delete;

    void schedule()
    {
        if (m_queued)
            return;
        m_queued = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                if (m_queued)
                    run();
            },
            Qt::QueuedConnection);
    }

    // Refreshes now; a call already queued then does nothing.
    void run()
    {
        m_queued = false;
        m_refresh();
    }

private:
    QObject* m_owner;
    std::function<void()> m_refresh;
    bool m_queued = false;
};
