/*
 * Tests the help view's text helpers and the view itself. Static helpers format the version line
 * and turn a feedback address into a mail link. A fixture builds views with fixed build values and
 * an opener that records each URL instead of opening it. The view tests find children by object
 * name or type, click every button and check what was recorded, the minimum size, the column
 * placement and the header symbol's accent.
 */
#include "quorvel_help_view.h"

#include "settings_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(QuorvelHelpTextTest, VersionLineNamesUnknownParts)
{
    // A missing version or build number is written as "Unknown" in its slot, so the line always
    // keeps the same shape.
    EXPECT_EQ(QuorvelHelpView::versionDescription(u"1.4"_s, u"27"_s), u"Version 1.4 (27)"_s);
    EXPECT_EQ(QuorvelHelpView::versionDescription(u"1.4"_s, QString()), u"Version 1.4 (Unknown)"_s);
    EXPECT_EQ(QuorvelHelpView::versionDescription(QString(), QString()), u"Version Unknown (Unknown)"_s);
}

TEST(QuorvelHelpTextTest, FeedbackAddressBecomesAMailWithTheSubject)
{
    // The address becomes the mailto path and a fixed subject is added as a query, whose space the
    // fully encoded form writes as %20.
    const std::optional<QUrl> mail = QuorvelHelpView::feedbackURL(u"feedback@quorvel.app"_s);
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->scheme(), u"mailto"_s);
    EXPECT_EQ(mail->path(), u"feedback@quorvel.app"_s);
    EXPECT_EQ(mail->toString(QUrl::FullyEncoded), u"mailto:feedback@quorvel.app?subject=Quorvel%20Feedback"_s);
    // An empty string and an authority-style string both give no URL, which is what lets a view
    // leave the feedback button out.
    EXPECT_FALSE(QuorvelHelpView::feedbackURL(QString()).has_value());
    EXPECT_FALSE(QuorvelHelpView::feedbackURL(u"//no-host"_s).has_value());
    // This build's address is set, so its mail link exists.
    ASSERT_TRUE(feedbackURL().has_value());
    EXPECT_EQ(feedbackURL()->scheme(), u"mailto"_s);
}

class QuorvelHelpViewTest : public SettingsFixture {
protected:
    std::unique_ptr<QuorvelHelpView> help(const QString& feedbackAddress)
    {
        // The opener appends each URL and reports success, so the tests can read back what each
        // click asked to open.
        auto view = std::make_unique<QuorvelHelpView>(
            model(),
            [this](const QUrl& url) {
                opened.append(url);
                return true;
            },
            QuorvelHelpView::BuildValues { u"2.1"_s, u"204"_s, u"https://quorvel.example/help"_s, feedbackAddress });
        return view;
    }

    // Returns the texts in findChildren order, and the tests compare them in that order.
    static QStringList buttons(QWidget& view)
    {
        QStringList texts;
        for (QPushButton* button : view.findChildren<QPushButton*>())
            texts << button->text();
        return texts;
    }

    QList<QUrl> opened;
};

TEST_F(QuorvelHelpViewTest, ShowsTheGuideShortcutsAndVersionAndOpensItsLinks)
{
    auto view = help(u"feedback@quorvel.example"_s);
    view->resize(700, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), faultDeadlineMs));
    EXPECT_EQ(view->findChild<QLabel*>(u"version"_s)->text(), u"Version 2.1 (204)"_s);
    QStringList keys;
    QStringList descriptions;
    for (QLabel* label : view->findChildren<QLabel*>(u"shortcutKey"_s))
        keys << label->text();
    for (QLabel* label : view->findChildren<QLabel*>(u"shortcutDescription"_s))
        descriptions << label->text();
    EXPECT_EQ(keys, QStringList({ u"Ctrl-R"_s, u"Shift-Ctrl-B"_s, u"Ctrl-?"_s }));
    EXPECT_EQ(descriptions, QStringList({ u"Sync"_s, u"Back up the Quorvel database"_s, u"Quorvel Help"_s }));
    const QList<QLabel*> bodies = view->findChildren<QLabel*>(u"helpBody"_s);
    // There are five help bodies: the fourth is the insights text, and the first must be
    // selectable plain text.
    ASSERT_EQ(bodies.size(), 5);
    EXPECT_TRUE(bodies[3]->text().startsWith(u"Insights summarizes current reading"_s));
    EXPECT_TRUE(bodies[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(bodies[0]->textFormat(), Qt::PlainText);

    EXPECT_EQ(buttons(*view), QStringList({ u"Open Complete Help"_s, u"Send Feedback…"_s }));
    // Clicks the buttons in findChildren order, so the help URL is recorded first and the mail
    // link second.
    for (QPushButton* button : view->findChildren<QPushButton*>())
        QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl(u"https://quorvel.example/help"_s));
    EXPECT_EQ(opened[1].scheme(), u"mailto"_s);

    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    // Saves a picture to the test output folder for inspection, and no check reads it.
    view->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/help.png"));
}

TEST_F(QuorvelHelpViewTest, WithoutAFeedbackAddressOnlyTheHelpLinkShows)
{
    auto view = help(QString());
    // With an empty address there is no mail link, so only the help button is made.
    EXPECT_EQ(buttons(*view), QStringList({ u"Open Complete Help"_s }));
}

TEST_F(QuorvelHelpViewTest, ColumnStaysAt680AndTheViewAt580By540)
{
    auto view = help(u"feedback@quorvel.example"_s);
    // The minimum size is checked before showing, and again after resizing below it, where the
    // window must not shrink past 580 by 540.
    EXPECT_GE(view->minimumSize().width(), 580);
    EXPECT_GE(view->minimumSize().height(), 540);
    view->resize(1400, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), faultDeadlineMs));
    QWidget* column = view->findChild<QWidget*>(u"helpColumn"_s);
    EXPECT_LE(column->width(), 680);
    // On a view 1400 wide the column stays at most 680 wide and starts at the left edge.
    EXPECT_EQ(column->x(), 0);
    view->resize(100, 100);
    EXPECT_GE(view->width(), 580);
    EXPECT_GE(view->height(), 540);
}

TEST_F(QuorvelHelpViewTest, HeaderSymbolFollowsTheAccent)
{
    auto view = help(QString());
    QLabel* symbol = nullptr;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        // The symbol is the label that carries an accent property, and if several did, the last
        // one found would be used.
        if (label->property("accent").isValid())
            symbol = label;
    }
    ASSERT_NE(symbol, nullptr);
    // Previewing another accent must update the symbol's accent property at once, with no
    // event-loop turn in between.
    model().previewAccentAppearance(AccentColorChoice::cabin, false, CustomAccentColor(0, 0, 0));
    EXPECT_EQ(symbol->property("accent").value<QColor>(), AccentColorChoice(AccentColorChoice::cabin).color());
}

}
