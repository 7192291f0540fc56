#include "app_model.h"

#include "library_store_actor.h"
#include "number_text.h"
#include "quorvel_error.h"

#include <QCoroFuture>
#include <QPointer>
#include <QUnhandledException>

#include <exception>

namespace {

const QString appearanceFailureTitle = QStringLiteral("Appearance Could Not Be Saved");

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Awaits the store write of a save. A refused write is reported, and a reload brings the screens
// and the launch cache back to what the settings table holds; a failure of that reload is dropped.
QCoro::Task<> finishSave(QPointer<AppModel> model, QFuture<void> write)
{
    std::exception_ptr failure;
    try {
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!model || !failure)
        co_return;
    model->setNotice(AppNotice::error(appearanceFailureTitle, errorDescription(failure)));
    try {
        QCoro::Task<> reloading = model->reload();
        co_await std::move(reloading);
    } catch (...) {
    }
}

}

void AppModel::previewAccentAppearance(
    AccentColorChoice accentColor, bool usesCustomAccentColor, CustomAccentColor customAccentColor)
{
    SettingsSnapshot changed = m_settings;
    changed.accentColor = accentColor;
    changed.usesCustomAccentColor = usesCustomAccentColor;
    changed.customAccentColor = customAccentColor;
    publish(m_settings, std::move(changed), &AppModel::settingsChanged);
    saveLaunchCache(std::nullopt);
}

// The saves change the screens at once; only the store write and, after a failure, the reload
// are awaited, by a coroutine that holds the model weakly.
QCoro::Task<> AppModel::saveAccentAppearance(
    AccentColorChoice accentColor, bool usesCustomAccentColor, CustomAccentColor customAccentColor)
{
    previewAccentAppearance(accentColor, usesCustomAccentColor, customAccentColor);

    // The components are written in the shortest form that reads back as the same number.
    QMap<QString, QString> values {
        { QStringLiteral("accentColor"), accentColor.rawValue() },
        { QStringLiteral("usesCustomAccentColor"), flagText(usesCustomAccentColor) },
        { QStringLiteral("customAccentRed"), shortestNumberText(customAccentColor.red()) },
        { QStringLiteral("customAccentGreen"), shortestNumberText(customAccentColor.green()) },
        { QStringLiteral("customAccentBlue"), shortestNumberText(customAccentColor.blue()) },
    };
    QFuture<void> writing = m_store.run([values = std::move(values)](LibraryStore& store) { store.setSettings(values); });
    return finishSave(QPointer<AppModel>(this), std::move(writing));
}

QCoro::Task<> AppModel::saveSidebarAppearance(SidebarAppearance appearance)
{
    SettingsSnapshot changed = m_settings;
    changed.sidebarAppearance = appearance;
    publish(m_settings, std::move(changed), &AppModel::settingsChanged);
    saveLaunchCache(std::nullopt);

    QFuture<void> writing = m_store.run([value = appearance.rawValue()](LibraryStore& store) {
        store.setSetting(QStringLiteral("sidebarAppearance"), value);
    });
    return finishSave(QPointer<AppModel>(this), std::move(writing));
}

QColor AppModel::accentColor() const
{
    if (m_settings.usesCustomAccentColor && m_settings.customAccentColor) {
        const CustomAccentColor& custom = *m_settings.customAccentColor;
        return QColor::fromRgbF(float(custom.red()), float(custom.green()), float(custom.blue()), 1.0f);
    }
    return m_settings.accentColor.color();
}
