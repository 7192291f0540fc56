// The settings subsystem's screens where the user meets them: in the running application,
// opened from the main window.

#include "insight_cards.h"
#include "shell_fixture.h"
#include "theme.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SettingsScreensTest : public ShellTest {
protected:
    // Settings… by its shortcut, as the application menu offers it.
    QWidget* openSettingsFromTheMenu()
    {
        QMainWindow* main = activeMainWindow();
        QTest::keyClick(main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        QWidget* settings = app->settingsWindow();
        EXPECT_NE(settings, nullptr);
        if (settings) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
        }
        return settings;
    }

    static void click(QWidget* window, QWidget* widget)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
        QCoreApplication::processEvents();
    }

    // The button of a section of the settings window.
    static QPushButton* sectionButton(QWidget* settings, const QString& segment)
    {
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if (button->property("segment").isValid() && button->text() == segment
                && button->accessibleDescription() == u"Settings section"_s)
                return button;
        }
        return nullptr;
    }

    // Pastes text by Ctrl+V over the whole of every shown line edit of the window not in done, and
    // expects each to hold all of it.
    static void pasteIntoEveryField(QWidget* window, const QString& text, QSet<QLineEdit*>& done)
    {
        for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
            if (done.contains(field) || !field->isVisibleTo(window))
                continue;
            SCOPED_TRACE(field->accessibleName().toStdString());
            click(window, field);
            ASSERT_TRUE(field->hasFocus());
            QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(field->text().size(), text.size());
            EXPECT_TRUE(field->text() == text);
            done.insert(field);
        }
    }

    // Every shown label, toggle, button and text field of the window whose font is not of family, listed.
    static std::string textsNotIn(QWidget* window, const QString& family)
    {
        QStringList wrong;
        int checked = 0;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->window() != window || !widget->isVisibleTo(window))
                continue;
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (qobject_cast<QPushButton*>(widget) || qobject_cast<QCheckBox*>(widget))
                text = static_cast<QAbstractButton*>(widget)->text();
            else if (auto* field = qobject_cast<QLineEdit*>(widget))
                text = field->accessibleName();
            else
                continue;
            if (text.isEmpty())
                continue;
            ++checked;
            if (widget->font().family() != family)
                wrong << QString::fromLatin1(widget->metaObject()->className()) + u" \""_s + text.left(40) + u"\" in "_s
                        + widget->font().family();
        }
        EXPECT_GE(checked, 6);
        return wrong.join(u"; "_s).toStdString();
    }
};

TEST_F(SettingsScreensTest, TheChosenAppFontReachesEveryTextOfEveryTabAtOnce)
{
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    const QString avenir = InterfaceFontChoice(InterfaceFontChoice::avenirNext).font(14, QFont::Normal).family();
    EXPECT_EQ(textsNotIn(settings, avenir), "");

    // Georgia, three below Avenir Next in the App Font pop-up.
    auto* picker = settings->findChild<QComboBox*>(u"fontPicker"_s);
    ASSERT_NE(picker, nullptr);
    click(settings, picker);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->windowHandle(), nullptr);
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(popup->windowHandle(), Qt::Key_Down);
    QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(picker->currentText().toStdString(), "Georgia");
    const QString georgia = InterfaceFontChoice(InterfaceFontChoice::georgia).font(14, QFont::Normal).family();
    ASSERT_NE(georgia, avenir);

    EXPECT_EQ(textsNotIn(settings, georgia), "");
    // Each keeps its own size: the rows' titles 13 semibold, a push button the default 14.
    const QList<QLabel*> titles = settings->findChildren<QLabel*>(u"fieldTitle"_s);
    ASSERT_FALSE(titles.isEmpty());
    for (QLabel* title : titles) {
        EXPECT_EQ(title->font().pixelSize(), 13);
        EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    }
    auto* cancel = settings->findChild<QPushButton*>(u"cancel"_s);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->font().pixelSize(), 14);

    // The other tabs are built in the chosen font too.
    for (const QString& segment : { u"Libraries"_s, u"Goodreads"_s, u"Publishing"_s, u"Data"_s, u"Appearance"_s }) {
        SCOPED_TRACE(segment.toStdString());
        QPushButton* tab = sectionButton(settings, segment);
        ASSERT_NE(tab, nullptr);
        click(settings, tab);
        EXPECT_EQ(textsNotIn(settings, georgia), "");
        if (segment == u"Libraries"_s) {
            const QList<QCheckBox*> toggles = settings->findChildren<QCheckBox*>();
            ASSERT_EQ(toggles.size(), 4);
            EXPECT_EQ(toggles.first()->font().pixelSize(), 14);
        }
    }
}

// A paste longer than Qt's default limit of 32,767 characters goes whole into every one-line field
// of every section of Settings and into the sidebar's search.
TEST_F(SettingsScreensTest, EveryOneLineFieldKeepsAPasteOfAnyLength)
{
    QString line(44'403, Qt::Uninitialized);
    for (qsizetype index = 0; index < line.size(); ++index)
        line[index] = QChar(char16_t(u'a' + index % 26));
    QGuiApplication::clipboard()->setText(line);

    QSet<QLineEdit*> done;
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    for (const QString& segment :
        { u"Appearance"_s, u"Libraries"_s, u"Goodreads"_s, u"Publishing"_s, u"Data"_s }) {
        SCOPED_TRACE(segment.toStdString());
        QPushButton* tab = sectionButton(settings, segment);
        ASSERT_NE(tab, nullptr);
        click(settings, tab);
        pasteIntoEveryField(settings, line, done);
    }
    EXPECT_GE(done.size(), 7);

    settings->close();
    model().setSelectedTab(LibraryTab::books);
    QMainWindow* main = app->mainWindow();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
    const qsizetype inSettings = done.size();
    pasteIntoEveryField(main, line, done);
    EXPECT_EQ(done.size() - inSettings, 1) << "the sidebar's search";
    QGuiApplication::clipboard()->clear();
}

// Each of the four figures of the year carries its symbol, in the accent.
TEST_F(SettingsScreensTest, EveryMetricCardOfInsightsShowsItsSymbol)
{
    QMainWindow* main = activeMainWindow();
    model().setSelectedTab(LibraryTab::insights);
    QCoreApplication::processEvents();
    const QList<InsightMetricCard*> cards = main->findChildren<InsightMetricCard*>();
    ASSERT_EQ(cards.size(), 4);
    for (InsightMetricCard* card : cards) {
        SCOPED_TRACE(card->accessibleName().toStdString());
        ASSERT_TRUE(eventually([card] { return card->isVisible() && card->width() > 0; }));
        const QColor mark = InsightColors::accentMark(Theme::of(card));
        const QImage shot = card->grab().toImage();
        // The symbol sits in the card's top-left corner, above the value.
        int inked = 0;
        for (int y = 0; y < shot.height() / 2; ++y) {
            for (int x = 0; x < 48 && x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - mark.red()) + std::abs(pixel.green() - mark.green())
                    + std::abs(pixel.blue() - mark.blue());
                inked += distance < 40 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 12);
    }
}

}
