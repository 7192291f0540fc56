/*
 * Builds three simple views and a feedback mail link. Each view is a new parentless QWidget with a
 * vertical layout and a plain-text label, and the caller takes ownership of it; none of them reads
 * the model it is passed. The link is a mailto URL with a fixed subject, returned only when it
 * comes out valid and names a recipient.
 */
#include "shell_stand_ins.h"

#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading the heading as rich text, whatever characters it holds.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}

QWidget* makeStandInReadingInsightsView(AppModel&)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("insights"));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(24, 18, 24, 16);
    auto* heading = plainLabel(QStringLiteral("Reading Insights"), widget);
    QFont font = heading->font();
    font.setPixelSize(24);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // The stretch below the heading holds it at the top, however tall the view grows.
    layout->addStretch();
    return widget;
}

QWidget* makeStandInSettingsView(AppModel&)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(plainLabel(QStringLiteral("Settings"), widget));
    // The window holding this view can't be shrunk below 560 × 420.
    widget->setMinimumSize(560, 420);
    return widget;
}

QWidget* makeStandInHelpView(AppModel&)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* heading = plainLabel(QStringLiteral("Quorvel Help"), widget);
    QFont font = heading->font();
    font.setPixelSize(22);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addStretch();
    return widget;
}

std::optional<QUrl> standInFeedbackURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QStringLiteral(QUORVEL_FEEDBACK_ADDRESS));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Quorvel Feedback"));
    url.setQuery(query);
    // If the address macro leaves the path empty or the URL invalid, callers get nullopt, so they
    // never open a mail link with no recipient.
    if (!url.isValid() || url.path().isEmpty())
        return std::nullopt;
    return url;
}
