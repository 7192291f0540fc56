#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMenu;
class QMessageBox;
class QWidget;

// The Help menu's four items and the About dialog.
namespace QuorvelHelpCommands {

// What the items do; each may be empty.
struct Actions final {
    std::function<bool(const QUrl&)> openURL;
    std::function<void()> openHelpWindow;
};

// The product's help page (a build constant); none when it does not form an address.
std::optional<QUrl> helpPageURL();
// "mailto:" the feedback address with the subject "Quorvel Feedback"; none when it does not form one.
std::optional<QUrl> feedbackURL();

// Fills the Help menu: "Quorvel Help" (Ctrl+?), "Quick Help in Quorvel", a divider,
// "Send Feedback…" and "About Quorvel".
void fill(QMenu& help, QWidget* dialogParent, const Actions& actions);

void openQuorvelHelpWebsite(const Actions& actions);
void sendFeedback(const Actions& actions);

// "Version <short> (<build>)", a blank line and the program's line; missing values read "Unknown".
QString aboutInformativeText(const QString& shortVersion, const QString& build);
// The About box, not yet shown: "OK" (default) and "Send Feedback…".
QMessageBox* makeAboutDialog(QWidget* parent);
// Runs the About box modally; "Send Feedback…" starts the feedback mail.
void showQuorvelAboutDialog(QWidget* parent, const Actions& actions);

}
