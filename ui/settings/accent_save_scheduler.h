#pragma once

#include "cancellation_token.h"
#include "choices.h"

#include <optional>

class AppModel;

// The delayed accent save of the settings window: every change is previewed at once, and only
// the last of a burst is stored, 160 ms after it. A pending save holds the model weakly and the
// values, not the window, so it still completes after the window goes.
class AccentSaveScheduler final {
public:
    void schedule(AppModel& model, AccentColorChoice accentColor, bool usesCustomAccentColor, CustomAccentColor customAccentColor);

private:
    std::optional<CancellationToken> m_pending;
};
