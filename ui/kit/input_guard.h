#pragma once

#include <QObject>
#include <QPointF>

#include <optional>

class QKeyEvent;

// Keeps input that the user began while one thing was on screen from acting on what the program
// put there next, for the whole application:
// - a press that continues a click chain (within the desktop's double-click time and distance of
//   the chain's last press) falls on nothing, with its moves, release and double-click, when
//   something changed since the chain's first press;
// - the repeats of a held key fall on nothing, up to its real release, once something changed
//   while it was held;
// - the wheel over a picker goes on to what holds the picker, as if the picker were not there,
//   and gives it no focus.
// What counts as a change: a window, dialog or menu shown or hidden (the guard sees these
// itself), and whatever the screens report through noteScreenChange().
class InputGuard final : public QObject {
public:
    // Starts guarding the application's input; later calls do nothing.
    static void install();
    // What the user's clicks and keys land on has been replaced: a sheet opened or closed, the
    // grid's page or a sheet's mode changed.
    static void noteScreenChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Chain {
        quint64 lastPress;
        QPointF lastGlobal;
        bool changed;
    };
    struct HeldKey {
        int key;
        quint64 pressedAt;
        bool changed;
        // When its last release came, unless a press followed.
        std::optional<quint64> releasedAt;
    };

    using QObject::QObject;

    void changed();
    bool filterPress(QEvent* event);
    bool filterKey(QEvent* event);
    // Whether a press is a repeat of the held key.
    bool repeatsHeldKey(const QKeyEvent& press) const;
    // Accepts the event and reports it taken when it belongs to a swallowed button.
    bool swallow(QEvent* event, Qt::MouseButtons buttons);

    std::optional<Chain> m_chain;
    std::optional<HeldKey> m_held;
    Qt::MouseButtons m_swallowed;
};
