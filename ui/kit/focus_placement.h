#pragma once

#include <QRect>
#include <QtGlobal>

#include <functional>

class QWidget;

// Where the program puts the keyboard focus when it moves the focus itself (a sheet closes, the
// body, page or section changes, a screen is rebuilt). Every such move lands on something the
// user can see, shows its ring, and leaves the column where it is: only keys the user presses in a
// view scroll that view.
namespace FocusPlacement {

// The reason given with every focus move the program makes; views bring their focus into view
// for the keyboard's reasons only.
inline constexpr Qt::FocusReason reason = Qt::OtherFocusReason;
// Whether focus that came for this reason may scroll a view to its card.
bool scrollsIntoView(Qt::FocusReason focusReason);

// Shown, enabled and a Tab stop.
bool takesFocus(const QWidget* widget);
// The first control of container in the keyboard order, the container itself included.
QWidget* firstTabStop(QWidget* container);
// Whether the window's focus widget is container or inside it.
bool holdsFocus(const QWidget* container);

// The part of the widget that its ancestors leave in view, in its own coordinates; empty when
// the widget is hidden.
QRect shownPart(const QWidget* widget);
// Whether the user sees the widget: wholly, or in part when it is larger than its view.
bool inView(const QWidget* widget);
// The height of the view the widget scrolls in: the nearest scroll area's viewport, else the
// widget's shown part.
int pageHeight(const QWidget* widget);

// Of count cards of holder (rectOf gives each in holder's coordinates, in reading order), the one
// that focus handed to them goes to: preferred while at least partly in view, else the first
// wholly in view; -1 when neither.
qsizetype cardToFocus(const QWidget* holder, qsizetype preferred, qsizetype count,
    const std::function<QRect(qsizetype)>& rectOf);

// Gives the focus to target, for the program's reason. False when target cannot take it (hidden,
// disabled or taking no focus at all). The target need not be a Tab stop: a segment of a row that is
// one stop in all, a page that holds the focus while no control on it is in view.
bool give(QWidget* target);

// From now on, a control that Tab or Backtab gives the focus to is scrolled into view in every
// scroll area it sits in, also when the key was pressed outside the area. Controls larger than
// their view are left to bring their own part into view. Installed once by the application.
void bringTabbedFocusIntoView();

// The place a window's focus goes when the widget that had it cannot have it back or its screen
// has nothing to give it (the main window: a card in view, else the selected sidebar row).
// Registered on a widget; found from any widget inside it.
void setHome(QWidget* root, std::function<QWidget*()> home);
QWidget* home(const QWidget* from);
// Gives the focus home; false when there is no home that takes it.
bool giveHome(const QWidget* from);

}
