#pragma once

#include "add_title_sheet.h"
#include "catalog_records.h"

class DetailPicker;
class ManualTextArea;
class QuorvelTextField;

// The add-audiobook sheet: searches the Audible catalog and adds a result as read or listening,
// or adds an audiobook typed in by hand.
class AddAudiobookView final : public AddTitleSheet {
    Q_OBJECT

public:
    AddAudiobookView(AppModel& model, std::function<void()> close, QWidget* parent = nullptr);

    const QList<AudibleCatalogBook>& results() const { return m_results; }
    qsizetype resultCount() const override { return m_results.size(); }

    // The record the manual form hands to the model, from the fields as they are.
    AudibleCatalogBook manualRecord() const;
    QString manualStatus() const;

    QuorvelTextField* titleField() const { return m_title; }
    QuorvelTextField* authorField() const { return m_author; }
    QuorvelTextField* narratorField() const { return m_narrator; }
    QuorvelTextField* seriesField() const { return m_series; }
    QuorvelTextField* numberField() const { return m_number; }
    ManualTextArea* summaryArea() const { return m_summary; }
    DetailPicker* statusPicker() const { return m_status; }

protected:
    void fillManualColumns(QVBoxLayout* left, QVBoxLayout* right) override;
    bool canAdd() const override;
    void add() override;
    QWidget* manualFocus() const override { return nullptr; }
    void startSearch(const QString& q, CancellationToken token) override;
    void clearResults() override;

private:
    void storeResults(QList<AudibleCatalogBook> results);

    QList<AudibleCatalogBook> m_results;
    QuorvelTextField* m_title = nullptr;
    QuorvelTextField* m_author = nullptr;
    QuorvelTextField* m_narrator = nullptr;
    QuorvelTextField* m_series = nullptr;
    QuorvelTextField* m_number = nullptr;
    DetailPicker* m_status = nullptr;
    ManualTextArea* m_summary = nullptr;
};
