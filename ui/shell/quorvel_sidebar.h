#pragma once

#include "choices.h"
#include "theme.h"
#include "sidebar_controls.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;

// The main window's left column: the header, the search field, the LIBRARY and STATUS rows and
// the Sync and Settings buttons. It reads the model and writes back the tab, the shelf and the
// search text; the look follows the sidebar appearance and the theme.
class QuorvelSidebar final : public QWidget {
    Q_OBJECT
public:
    QuorvelSidebar(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

    // The theme (accent and interface font), set by the root view.
    void setTheme(const Theme& theme);

    // The colours of an appearance under a theme.
    static SidebarColors colors(SidebarAppearance appearance, const Theme& theme);
    // The solid background of an appearance; glass paints a gradient instead (invalid colour).
    static QColor background(SidebarAppearance appearance);

    SidebarSearchField* searchField() const { return m_search; }
    // The rows shown now, in order.
    QList<SidebarNavigationButton*> libraryRows() const { return m_libraryRows; }
    QList<SidebarNavigationButton*> statusRows() const { return m_statusRows; }
    SidebarUtilityButton* syncButton() const { return m_sync; }
    SidebarUtilityButton* settingsButton() const { return m_settings; }
    // The first and last control in the keyboard order.
    QWidget* firstFocusWidget() const;
    QWidget* lastFocusWidget() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshRows();
    void refreshSelection();
    // Focus on a section's row follows the selection: the row the program focuses, at start or
    // when the section changes, is the selected one, not merely the first.
    void keepFocusOnSelectedRow();
    void refreshSearch();
    void refreshButtons();
    // The selected STATUS row, else the selected LIBRARY row; null when none shows.
    SidebarNavigationButton* selectedRow() const;
    void applyLook();
    void fixTabOrder();

    AppModel& m_model;
    std::function<void()> m_openSettings;
    Theme m_theme;
    InterfaceFontChoice m_font;
    SidebarColors m_colors;

    QWidget* m_headerSymbol;
    QLabel* m_headerTitle;
    SidebarSearchField* m_search;
    SidebarSectionLabel* m_libraryCaption;
    SidebarSectionLabel* m_statusCaption;
    QWidget* m_libraryBox;
    QWidget* m_statusBox;
    // Every row in its place; the lists below hold the ones shown for the tab and settings.
    QList<SidebarNavigationButton*> m_allLibraryRows;
    QList<SidebarNavigationButton*> m_allStatusRows;
    QList<SidebarNavigationButton*> m_libraryRows;
    QList<SidebarNavigationButton*> m_statusRows;
    SidebarUtilityButton* m_sync;
    SidebarUtilityButton* m_settings;
};
