#pragma once

#include <QWidget>

class AppModel;
class QVBoxLayout;

// The Audio tab's search page: the library's matching audiobooks, then the Audible catalog's
// results for the same text, rebuilt from the model whenever either changes.
class AudibleSearchResultsView final : public QWidget {
    Q_OBJECT
public:
    explicit AudibleSearchResultsView(AppModel& model, QWidget* parent = nullptr);

private:
    void rebuild();

    AppModel& m_model;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
};
