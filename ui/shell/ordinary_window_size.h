#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// The size a top-level window comes back to when it is no longer maximised or full screen.
// Qt takes it from the window when the new state arrives, which is right unless the window
// manager reported the enlarged size first: then the window had been resized by the window
// system in the ordinary state and did not change size again once enlarged, and the size it
// comes back to is the one before.
class OrdinaryWindowSize final : public QObject {
public:
    explicit OrdinaryWindowSize(QWidget& window);

    // The window's size now when ordinary, else the size it comes back to.
    QSize size() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    // The size the window had in the ordinary state before its latest resize there, and whether
    // the window system made that resize.
    QSize m_before;
    QSize m_latest;
    bool m_latestFromWindowSystem = false;
    // Whether the window changed size since it was last enlarged from the ordinary state.
    bool m_resizedEnlarged = false;
};
