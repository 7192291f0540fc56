#pragma once

// Placeholders for the settings window, the insights screen and the help window, so the shell
// runs before those screens are merged. Each keeps the name of what it stands in for.

#include <QUrl>

#include <optional>

class AppModel;
class QWidget;

// The insights screen, the settings window's content and the help window's content.
QWidget* makeStandInReadingInsightsView(AppModel& model);
QWidget* makeStandInSettingsView(AppModel& model);
QWidget* makeStandInHelpView(AppModel& model);

// The feedback mail link, "mailto:<address>?subject=Quorvel Feedback".
std::optional<QUrl> standInFeedbackURL();
