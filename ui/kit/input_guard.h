#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>

class QAbstractAnimation;
class QKeyEvent;
class QMouseEvent;
class QPointingDevice;
class QWindow;

// Keeps input that the user began while one thing was on screen from acting on what the program
// put there next, for the whole application:
// - a press that comes before the user can have seen what the program just put under the pointer
//   (within the shorter of the desktop's double-click time and half a second, on the clock of
//   the input's events, or while a sheet is still appearing) falls on nothing, wherever it
//   lands, with its moves and its release;
// - a press that continues a click chain (within the desktop's double-click time and distance of
//   the chain's last press) falls on nothing, with its moves, release and double-click, when
//   something changed since the chain's first press;
// - a release goes to the widget its press went to, also when a drag ended in between, and input
//   that came with a drag's release waits until the drag has ended, then comes in its order, as
//   do keys that overtook a press the window system held back; a press that comes while a drag's
//   loop runs came after the drag's release, however late that release is delivered: it waits
//   too, and pointer events stamped before it, delivered after it, fall on nothing; clicks that
//   X11 hands the drag image's window (it holds the pointer until the program lets it go) wait
//   for the drag's end too and go to the window under the pointer;
// - a widget that takes a drop takes the focus, so that the keys after a drag go where the text
//   was dropped;
// - the repeats of a held key fall on nothing, up to its real release, once the focus has left
//   the widget its press went to, or once something changed while it was held (not what the key
//   itself changes from the widget that keeps its focus, as a search field's results); they
//   never trigger a shortcut, and a held Return, Enter or Space presses the focused button once;
// - Return, Enter or Space pressed before the user can have seen a sheet or window just shown (as
//   for a press of the pointer) acts on none of its controls that the program gave the focus to
//   (its first control): Return runs no field's action, Space presses no button (and is typed
//   into a field); the key's repeats and release fall on nothing too;
// - the wheel over a picker goes on to what holds the picker, as if the picker were not there,
//   and gives it no focus.
// What counts as a change: a window, dialog or menu shown or hidden (the guard sees these
// itself), and whatever the screens report. Only what the program shows anew counts as put under
// the pointer: not what it hides, nor a menu, which the user opened.
class InputGuard final : public QObject {
public:
    // Starts guarding the application's input; later calls do nothing.
    static void install();
    // Stops guarding; the next install() starts with nothing remembered.
    static void uninstall();
    // What the user's clicks and keys land on has been replaced by something new: the grid's
    // cards, a page or a sheet's mode or a window's tab changed. Timed on the last input event,
    // which the change answers. A held key whose focus widget made it keeps acting there.
    static void noteScreenChange();
    // A sheet appears, as with noteScreenChange(); presses fall on nothing until `appearing` has
    // ended (or is gone).
    static void noteAppearing(QAbstractAnimation* appearing);
    // Something was taken away, a sheet closed: what lay under it was in view already, so only
    // the click chains and held keys begun before act on nothing.
    static void noteRemoval();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Chain {
        quint64 lastPress;
        QPointF lastGlobal;
        // Something changed since its first press.
        bool changed;
    };
    struct HeldKey {
        int key;
        quint64 pressedAt;
        bool changed;
        // When its last release came, unless a press followed.
        std::optional<quint64> releasedAt;
        // The focus its press went to.
        QPointer<QWidget> receiver;
    };
    // A key press as the shortcut map offered it to the window, before it went on to a shortcut
    // or came back as a key press.
    struct OfferedPress {
        int key;
        quint64 timestamp;
        bool repeat;
    };

    using QObject::QObject;

    void changed();
    void shown();
    // Takes note of a sheet or window just shown, at the time shown() took.
    void newlyShown(QWidget* widget);
    bool filterPress(QEvent* event);
    // Makes sure the widget of the last press that acted gets a release, after `release`.
    void followPress(QWindow* window, const QMouseEvent& release);
    // Whether a loop begun since the last press that acted (a drag's) runs now, while that
    // press's widget waits for its release.
    bool dragLoopRuns() const;
    // Whether the press's button is up while its release never came to a window.
    bool releaseTakenOnTheWay() const;
    // Whether input coming to a window waits for a drag to end: after a drag's release, its loop
    // runs the input that came with that release ahead of the widget's release.
    bool waitsForTheDragToEnd(const QEvent& event) const;
    // Takes note of a key that came with a button down whose press has not come yet, and of
    // that press when it comes.
    void noteAwaitedPress(const QEvent& event);
    // Whether keys still wait for such a press, its release and its drag.
    bool awaitsPress() const;
    void holdUntilTheDragEnds(QObject* window, QEvent* event);
    // Whether a pointer event comes after a press that followed a drag's end although it was
    // stamped before that press: the drag's own, delivered late.
    bool comesOutOfOrder(const QEvent& event) const;
    // Sends on, where it came, a release that a drag's loop took from such a press; whether it did.
    bool placeTakenRelease(QWindow* window, QEvent* event);
    // Once the drag's loop is over: the widget's release, then the held input in its order.
    void followTheDragsEnd();
    // Sends the press's widget the release it missed, once the drag's loop is over.
    void releaseMissedPress();
    // Whether input stamped at `timestamp` comes before the user can have seen what was shown at
    // `shownAt`, or while a sheet is still appearing.
    bool arrivesUnseen(quint64 timestamp, std::optional<quint64> shownAt) const;
    // Whether Return, Enter or Space would act on a control of a sheet or window just shown that
    // the program put the focus on, before the user can have seen it.
    bool actsUnseen(const QKeyEvent& press) const;
    bool filterShortcutOverride(QEvent* event);
    bool filterKey(QEvent* event);
    // Takes note of a key press; whether it repeats the held key.
    bool notePress(const QKeyEvent& press);
    // Whether a press is a repeat of the held key.
    bool repeatsHeldKey(const QKeyEvent& press) const;
    // Whether the focus is still on the widget the held key's press went to.
    bool heldKeyKeepsItsWidget() const;
    // Whether the held key's repeats fall on nothing: something changed under it, or the focus
    // has left the widget its press went to (the press itself may have moved it on).
    bool heldKeyFallsOnNothing() const;
    // Accepts the event and reports it taken when it belongs to a swallowed button.
    bool swallow(QEvent* event, Qt::MouseButtons buttons);

    std::optional<Chain> m_chain;
    std::optional<HeldKey> m_held;
    std::optional<OfferedPress> m_offered;
    Qt::MouseButtons m_swallowed;
    // The timestamp of the last pointer or key event from the window system (one clock).
    std::optional<quint64> m_lastInputEvent;
    // When something was last put under the pointer, on the clock of the input's events.
    std::optional<quint64> m_shownAt;
    // The widget the last press that acted went to, until a release reaches it, and the press on
    // its way from the window to its first widget.
    QPointer<QWidget> m_pressReceiver;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    bool m_pressInFlight = false;
    int m_pressLoopLevel = 0;
    // Counts the presses that came to a window, to tell one from the next.
    quint64 m_presses = 0;
    // A release the press's widget missed, to be sent to it.
    struct MissedRelease {
        QPointer<QWidget> widget;
        quint64 press;
        QPointF global;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        const QPointingDevice* device;
    };
    std::optional<MissedRelease> m_missedRelease;
    struct HeldInput {
        QPointer<QObject> window;
        std::unique_ptr<QEvent> event;
        // A mouse event's places as it came: Qt's later mouse events overwrite those its copy
        // shares with them.
        QPointF position;
        QPointF global;
    };
    // Sends held input on; a mouse event that came to the drag image's window goes to the
    // program's window under the pointer, or nowhere.
    void sendHeld(HeldInput& held);
    std::deque<HeldInput> m_heldInput;
    // When the last press held until a drag's end came, until the next press that goes its way.
    std::optional<quint64> m_pressAfterDrag;
    bool m_replaying = false;
    // The buttons whose press held keys wait for, those whose press has come, and until when.
    Qt::MouseButtons m_awaited;
    Qt::MouseButtons m_awaitedSeen;
    QDeadlineTimer m_awaitedUntil;
    QPointer<QAbstractAnimation> m_appearing;
    // The widget the program last gave the focus to, until the focus moves by the user's hand.
    QPointer<QWidget> m_placedFocus;
    // The sheet or window last shown anew, and when.
    QPointer<QWidget> m_newlyShown;
    std::optional<quint64> m_newlyShownAt;
};
