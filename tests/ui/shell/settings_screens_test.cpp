// The settings subsystem's screens where the user meets them: in the running application,
// opened from the main window.

#include "insight_cards.h"
#include "shell_fixture.h"
#include "theme.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SettingsScreensTest : public ShellTest {
protected:
    QMainWindow* activeMainWindow()
    {
        QMainWindow* main = startedApp().mainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
        main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(main));
        QCoreApplication::processEvents();
        return main;
    }
};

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
