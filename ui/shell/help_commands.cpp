/*
 * Builds the Help menu and the About dialog and routes their requests to caller-supplied callbacks
 * in Actions. Both addresses come from build constants; a missing or malformed one, or an empty
 * callback, makes the command do nothing. The About box is run modally, and its feedback button is
 * acted on only after the box has been deleted.
 */
#include "help_commands.h"

#include "bundle_info.h"
#include "plain_message_box.h"
#include "quorvel_help_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QMessageBox>
#include <QPushButton>

namespace QuorvelHelpCommands {

// StrictMode parsing, and a relative result is rejected too, so only a full absolute address is
// handed on.
std::optional<QUrl> helpPageURL()
{
    const QUrl url(QString::fromUtf8(BundleInfo::helpPage), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

std::optional<QUrl> feedbackURL()
{
    return ::feedbackURL();
}

// Does nothing when the address does not form or no openURL callback was given; the callback's
// bool result is ignored.
void openQuorvelHelpWebsite(const Actions& actions)
{
    if (const auto url = helpPageURL(); url && actions.openURL)
        actions.openURL(*url);
}

void sendFeedback(const Actions& actions)
{
    if (const auto url = feedbackURL(); url && actions.openURL)
        actions.openURL(*url);
}

// For example ("", "42") gives "Version Unknown (42)", a blank line, then the program's line.
QString aboutInformativeText(const QString& shortVersion, const QString& build)
{
    const QString version = shortVersion.isEmpty() ? QStringLiteral("Unknown") : shortVersion;
    const QString number = build.isEmpty() ? QStringLiteral("Unknown") : build;
    return QStringLiteral("Version %1 (%2)\n\nYour personal, local-first reading library for macOS.").arg(version, number);
}

QMessageBox* makeAboutDialog(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("about"));
    box->setWindowTitle(QStringLiteral("About Quorvel"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    setPlainMessage(*box, QStringLiteral("Quorvel"),
        aboutInformativeText(QString::fromUtf8(BundleInfo::shortVersion), QString::fromUtf8(BundleInfo::buildNumber)));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Send Feedback…"), QMessageBox::ActionRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    return box;
}

void showQuorvelAboutDialog(QWidget* parent, const Actions& actions)
{
    QMessageBox* box = makeAboutDialog(parent);
    box->exec();
    // The clicked button is recognized by its text, which must match the label given in
    // makeAboutDialog.
    const bool feedback = box->clickedButton() && box->clickedButton()->text() == QStringLiteral("Send Feedback…");
    // The box is deleted before the feedback mail is started, so the dialog is gone when the mail
    // opens.
    delete box;
    if (feedback)
        sendFeedback(actions);
}

// Each handler captures its own copy of actions and uses the menu as context, so connections end
// when the menu is destroyed.
void fill(QMenu& help, QWidget* dialogParent, const Actions& actions)
{
    QAction* website = help.addAction(QStringLiteral("Quorvel Help"));
    // "?" is a shifted key: the plain and the shifted form both reach the item.
    website->setShortcuts({ QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question) });
    QObject::connect(website, &QAction::triggered, &help, [actions] { openQuorvelHelpWebsite(actions); });

    QAction* quickHelp = help.addAction(QStringLiteral("Quick Help in Quorvel"));
    QObject::connect(quickHelp, &QAction::triggered, &help, [actions] {
        if (actions.openHelpWindow)
            actions.openHelpWindow();
    });

    help.addSeparator();

    QAction* feedback = help.addAction(QStringLiteral("Send Feedback…"));
    QObject::connect(feedback, &QAction::triggered, &help, [actions] { sendFeedback(actions); });

    QAction* about = help.addAction(QStringLiteral("About Quorvel"));
    // The QPointer becomes null if the dialog parent is destroyed first; the About box is then
    // made without a parent.
    QPointer<QWidget> parent(dialogParent);
    QObject::connect(about, &QAction::triggered, &help, [actions, parent] { showQuorvelAboutDialog(parent, actions); });
}

}
