#pragma once

#include "app_model.h"

#include <QList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

// Scripted stand-ins for the windows the model asks for (alerts, folder panels) and a record of
// what it asked the desktop to open. Install them into an environment before the model is made.
struct ModelHooks final {
    QList<ModelAlert> alerts;
    // The button each next alert is answered with; -1 (closed) when none is left.
    std::deque<int> alertAnswers;

    QList<FolderPanelRequest> panels;
    // The folder each next panel returns; none (cancelled) when none is left.
    std::deque<std::optional<QString>> panelAnswers;

    QList<QUrl> opened;

    void install(AppModel::Environment& environment)
    {
        environment.presentAlert = [this](const ModelAlert& alert, std::function<void(int)> answered) {
            alerts.append(alert);
            int answer = -1;
            if (!alertAnswers.empty()) {
                answer = alertAnswers.front();
                alertAnswers.pop_front();
            }
            answered(answer);
        };
        environment.chooseFolder = [this](const FolderPanelRequest& request) -> std::optional<QString> {
            panels.append(request);
            if (panelAnswers.empty())
                return std::nullopt;
            std::optional<QString> answer = panelAnswers.front();
            panelAnswers.pop_front();
            return answer;
        };
        environment.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
    }
};
