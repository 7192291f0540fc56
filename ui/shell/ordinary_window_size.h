#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// The size a top-level window comes back to when it is no longer maximised or full screen.
// Qt takes it from the window at the state change, but a window manager may report the enlarged
// size before the new state; this tells the two orders apart by whether the window still changed
// size once enlarged.
class OrdinaryWindowSize final : public QObject {
public:
    explicit OrdinaryWindowSize(QWidget& window);

    // The window's size now when ordinary, else the size it comes back to.
    QSize size() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    // The two latest sizes the window had in the ordinary state.
    QSize m_latest;
    QSize m_before;
    // Whether the window changed size since it was last enlarged from the ordinary state.
    bool m_resizedEnlarged = false;
};
