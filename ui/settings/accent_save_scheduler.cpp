/*
 * Previews each accent change at once but stores only the last of a burst. Each schedule cancels
 * the previous token, starts a new one and launches a coroutine. That coroutine sleeps 160 ms on
 * the model's clock, then saves only if it was not cancelled and the model still exists.
 */
#include "accent_save_scheduler.h"

#include "app_model.h"

#include <QPointer>

#include <chrono>

namespace {

QCoro::Task<> saveAfterPause(QPointer<AppModel> model, ModelClock* clock, CancellationToken token,
    AccentColorChoice accentColor, bool usesCustomAccentColor, CustomAccentColor customAccentColor)
{
    using namespace std::chrono_literals;
    QCoro::Task<bool> pause = clock->sleep(160ms, token);
    co_await std::move(pause);
    // A later schedule cancels this token during the pause, and the QPointer becomes null once the
    // model is destroyed, so neither case saves.
    if (token.isCancelled() || !model)
        co_return;
    QCoro::Task<> saving = model->saveAccentAppearance(accentColor, usesCustomAccentColor, customAccentColor);
    co_await std::move(saving);
}

}

void AccentSaveScheduler::schedule(
    AppModel& model, AccentColorChoice accentColor, bool usesCustomAccentColor, CustomAccentColor customAccentColor)
{
    model.previewAccentAppearance(accentColor, usesCustomAccentColor, customAccentColor);
    if (m_pending)
        m_pending->cancel();
    m_pending = CancellationToken();
    // The task runs on by itself; its handle is not kept.
    saveAfterPause(QPointer<AppModel>(&model), &model.clock(), *m_pending, accentColor, usesCustomAccentColor, customAccentColor);
}
