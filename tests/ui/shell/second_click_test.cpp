// A double-click on a cover in the real main window: the first click opens the sheet, and the
// second press, which lands on whatever the sheet put under the pointer, acts on nothing.

#include "book_detail_view.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "root_view.h"
#include "shell_fixture.h"

#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

enum class UnderThePointer { dimmedArea, hideButton };

struct SecondClickCase {
    const char* name;
    UnderThePointer target;
};

void PrintTo(const SecondClickCase& click, std::ostream* out)
{
    *out << click.name;
}

class SecondClick : public ShellTest, public ::testing::WithParamInterface<SecondClickCase> {
protected:
    // The main window on the Books tab with 40 books shown, once start-up's artwork check (which
    // reloads) is over.
    QMainWindow* windowWithBooks()
    {
        FixtureLibrary::create(path(u"library"_s), FixtureLibrary::sampleBooks(40), {})->shutdown();
        QMainWindow* window = activeMainWindow(LibraryTab::books);
        EXPECT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
        model().setSelectedShelf(LibraryShelf::all);
        QCoreApplication::processEvents();
        EXPECT_TRUE(eventually([this] { return canvas()->cards().size() == 36; }));
        return window;
    }

    RootView& root() { return *app->rootView(); }
    LibraryGridCanvas* canvas() { return root().gridView()->canvas(); }

    // The card under a point of the window, when the point is in the column's view; else -1.
    qsizetype cardAt(QMainWindow* window, QPoint at)
    {
        QWidget* viewport = root().libraryScrollArea()->viewport();
        if (!viewport->rect().contains(viewport->mapFrom(window, at)))
            return -1;
        return canvas()->indexAt(canvas()->mapFrom(window, at));
    }

    // A point of the window on a card that the sheet then puts the target under; null when the
    // window has none.
    std::optional<QPoint> pointFor(QMainWindow* window, UnderThePointer target)
    {
        // Every book sheet has the same size and place: one opened by a click shows where.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, cardCentre(window, 0));
        DetailModalOverlay* overlay = root().modalOverlay();
        if (!overlay)
            return std::nullopt;
        QWidget* frame = overlay->card()->parentWidget();
        const QRect sheet(frame->mapTo(window, QPoint(0, 0)), frame->size());
        auto* view = qobject_cast<BookDetailView*>(overlay->content());
        if (!view || view->hideButton()->text() != u"Hide from Library"_s)
            return std::nullopt;
        const QRect hide(view->hideButton()->mapTo(window, QPoint(0, 0)), view->hideButton()->size());
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        if (root().modalOverlay())
            return std::nullopt;

        if (target == UnderThePointer::hideButton) {
            for (int x = hide.left() + 2; x < hide.right() - 2; x += 4) {
                const QPoint at(x, hide.center().y());
                if (cardAt(window, at) >= 0)
                    return at;
            }
            return std::nullopt;
        }
        for (qsizetype index = 0; index < canvas()->cards().size(); ++index) {
            const QRect card(canvas()->mapTo(window, canvas()->cardRect(index).topLeft()), canvas()->cardRect(index).size());
            for (int y = card.top() + 4; y < card.bottom() - 4; y += 8) {
                for (int x = card.left() + 4; x < card.right() - 4; x += 8) {
                    if (cardAt(window, QPoint(x, y)) == index && !sheet.contains(QPoint(x, y)))
                        return QPoint(x, y);
                }
            }
        }
        return std::nullopt;
    }

    QPoint cardCentre(QMainWindow* window, qsizetype index)
    {
        return canvas()->mapTo(window, canvas()->cardRect(index).center());
    }
};

TEST_P(SecondClick, OfADoubleClickThatOpenedASheetActsOnNothingAndALaterClickActs)
{
    QMainWindow* window = windowWithBooks();
    const std::optional<QPoint> at = pointFor(window, GetParam().target);
    ASSERT_TRUE(at.has_value()) << "no card lies under the place";
    const qsizetype index = cardAt(window, *at);
    const qint64 id = canvas()->cards().at(index).id;

    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, *at);

    ASSERT_NE(root().modalOverlay(), nullptr);
    EXPECT_TRUE(root().modalOverlay()->isVisible());
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
    ASSERT_TRUE(storedBook(id).has_value());
    EXPECT_FALSE(storedBook(id)->isHidden);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().toastMessage(), std::nullopt);

    // A click of its own, later, once the sheet has faded in, acts as usual.
    ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, *at);
    if (GetParam().target == UnderThePointer::dimmedArea) {
        EXPECT_EQ(root().modalOverlay(), nullptr);
        EXPECT_EQ(model().selectedBook(), std::nullopt);
    } else {
        EXPECT_TRUE(eventually([&] { return storedBook(id) && storedBook(id)->isHidden; }));
    }
}

TEST_F(SecondClick, OfADoubleClickThatClosedASheetActsOnNothingUnderIt)
{
    QMainWindow* window = windowWithBooks();
    const std::optional<QPoint> at = pointFor(window, UnderThePointer::dimmedArea);
    ASSERT_TRUE(at.has_value()) << "no card lies under the place";
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, cardCentre(window, 0));
    ASSERT_NE(root().modalOverlay(), nullptr);
    ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }));

    // The first click closes the sheet; the second lands on a card and opens nothing.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, *at);
    QCoreApplication::processEvents();
    EXPECT_EQ(root().modalOverlay(), nullptr);
    EXPECT_EQ(model().selectedBook(), std::nullopt);

    // A click of its own, later, opens the card.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, *at);
    EXPECT_NE(root().modalOverlay(), nullptr);
    EXPECT_TRUE(model().selectedBook().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondClick,
    ::testing::Values(SecondClickCase { "OnTheDimmedArea", UnderThePointer::dimmedArea },
        SecondClickCase { "OnHideFromLibrary", UnderThePointer::hideButton }),
    [](const ::testing::TestParamInfo<SecondClickCase>& info) { return std::string(info.param.name); });

}
