/*
 * Builds the shared ground for sheet tests: SetUp fills a temporary library, wraps it in an actor,
 * points the cover, book-catalog and Audible endpoints at local fake servers that return empty
 * results, builds the model over it and shows a 1100 x 780 window. Tests then present a view with
 * present(), whose close callback from closer() counts the close and deletes the overlay later;
 * overlayGone() flushes that deletion. Helpers read titles back either from the model's loaded
 * lists or straight from the store through the actor. TearDown destroys everything in reverse
 * order of need.
 */
#pragma once

#include "app_model.h"
#include "audible_catalog_search.h"
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "detail_modal_overlay.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include "audible_catalog_peer.h"
#include "event_waits.h"
#include "fake_http_server.h"
#include "locale_scope.h"
#include "manual_model_clock.h"
#include "search_peers.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

// A library in a temporary folder (two books, two audiobooks), its model after one reload, the
// catalog and cover services pointed at local fakes that find nothing, and a window to show the
// sheets in. Closing a presented sheet removes it, as the main window does.
class SheetTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        using namespace Qt::StringLiterals;
        // The temporary folder must exist before any path() below is used.
        TempEnvironmentTest::SetUp();
        // A fixed en_US default locale keeps formatted numbers and dates the same on every
        // machine; the scope restores the previous default in TearDown.
        m_locale.emplace(QLocale(u"en_US"_s));
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        // Subclasses that return false from preparesStore() get an unprepared, empty store and no
        // reload.
        if (preparesStore()) {
            library->prepare(false);
            SQLiteDatabase writer(library->databaseLocation(), false);
            // Row 1 of each table fills every column, while row 2 leaves most columns NULL or
            // empty and uses a non-web URL, so views meet both full and bare records.
            writer.execute(
                u"INSERT INTO goodreads_books (id, goodreads_id, title, author, shelf, user_rating, average_rating, "
                "num_pages, description, goodreads_url, published_year, read_at, notes, hidden) VALUES "
                "(1, 'gr-1', 'The Long Way', 'Becky Chambers', 'read', 3, 4.12, 320, ' A ship and its crew.\n', "
                "'https://www.goodreads.com/book/show/1', 2019, '2024-03-03', 'first notes', 0), "
                "(2, 'gr-2', 'Hidden Orchard', 'Someone', 'to-read', 0, NULL, NULL, NULL, 'file:///etc/passwd', "
                "NULL, NULL, '', 1)"_s);
            // arg(tag, 2, 10, '0') pads to two digits, so book 1 gets tags tag01 through tag12 and
            // sorts in number order.
            for (int tag = 1; tag <= 12; ++tag)
                writer.execute(u"INSERT INTO book_tags (book_id, tag) VALUES (1, 'tag%1')"_s.arg(tag, 2, 10, QChar(u'0')));
            writer.execute(
                u"INSERT INTO audible_books (id, asin, title, author, narrator, series, book_number, audible_url, "
                "notes, user_rating, description, status, runtime_minutes, average_rating, listening_progress) VALUES "
                "(1, 'B01', 'Heard', 'Ann Leckie', 'Adjoa Andoh', 'Imperial Radch', 2, 'https://www.audible.com/pd/B01', "
                "'audio notes', 4, 'Listened.', 'read', 125, 4, 42.5), "
                "(2, 'B02', 'Bare', NULL, NULL, NULL, NULL, 'javascript:alert(1)', '', NULL, NULL, 'paused', NULL, "
                "NULL, 100)"_s);
        }
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // Each override stays in m_overrides until TearDown, so the services reach the fake
        // servers for the whole test.
        m_overrides.push_back(CoverFinder::appleBooksEndpoint().overrideBase(covers.baseUrl()));
        m_overrides.push_back(BookCatalogService::searchEndpoint().overrideBase(openLibrary.baseUrl()));
        m_overrides.push_back(BookCatalogService::coversEndpoint().overrideBase(openLibrary.baseUrl()));
        m_overrides.push_back(AudibleService::catalogEndpoint().overrideBase(audible.baseUrl()));
        // Empty result sets make every search find nothing.
        SearchPeers::serveITunesSearch(covers, R"({"resultCount": 0, "results": []})");
        SearchPeers::serveOpenLibrarySearch(openLibrary, R"({"numFound": 0, "docs": []})");
        AudibleCatalogPeer::serveProducts(audible, R"({"products": []})");

        // The model caches under the temporary folder, uses the manual clock, always sees the
        // Audible app as not installed, and opens URLs only by recording them in opened.
        m_model = std::make_unique<AppModel>(*m_store,
            AppModel::Environment { .launchCacheDirectory = path(u"cache"_s), .clock = &clock,
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); },
                .openURL = [this](const QUrl& url) {
                    opened.append(url);
                    return true;
                } });
        // The reload is waited for, so model().books() and audiobooks() hold the inserted rows
        // when a test starts.
        if (preparesStore())
            waitForTask(m_model->reload());
        window = std::make_unique<QWidget>();
        window->resize(1100, 780);
        window->show();
    }

    void TearDown() override
    {
        // The window and any overlay it parents go first, before the model their views were built
        // with; pending events then run before the overrides, store and locale are released.
        window.reset();
        m_model.reset();
        QCoreApplication::processEvents();
        m_overrides.clear();
        m_store.reset();
        m_locale.reset();
        TempEnvironmentTest::TearDown();
    }

    // Defaults to true: the store is prepared, filled and loaded into the model.
    virtual bool preparesStore() const { return true; }

    // size characters without a space, as a huge paste or a feed's broken text brings.
    static QString unbrokenLine(qsizetype size)
    {
        // Every character is overwritten below, so uninitialized storage is enough. For size 28
        // the line reads the alphabet followed by "ab".
        QString line(size, Qt::Uninitialized);
        for (qsizetype index = 0; index < size; ++index)
            line[index] = QChar(char16_t(u'a' + index % 26));
        return line;
    }

    AppModel& model() { return *m_model; }
    LibraryStoreActor& store() { return *m_store; }

    // Looks the id up in the model's loaded list, not the store, and records a test failure when
    // it is absent.
    Book book(qint64 id)
    {
        const auto found = std::find_if(model().books().cbegin(), model().books().cend(), [id](const Book& b) { return b.id == id; });
        EXPECT_NE(found, model().books().cend());
        return *found;
    }
    Audiobook audiobook(qint64 id)
    {
        const auto& all = model().audiobooks();
        const auto found = std::find_if(all.cbegin(), all.cend(), [id](const Audiobook& b) { return b.id == id; });
        EXPECT_NE(found, all.cend());
        return *found;
    }
    // Blocks on the actor's result, so it shows what was actually stored rather than what the
    // model has loaded.
    QList<Book> storedBooks()
    {
        return m_store->run([](LibraryStore& library) { return library.books(); }).result();
    }
    QList<Audiobook> storedAudiobooks()
    {
        return m_store->run([](LibraryStore& library) { return library.audiobooks(); }).result();
    }

    // The close callback of the presented card, as the main window gives it: counts, runs then
    // (clearing the model's selection) and removes the card.
    std::function<void()> closer(std::function<void()> then = {})
    {
        // Deleting later, instead of at once, lets the overlay's own call into this callback
        // return before the overlay is destroyed; the QPointer check skips an overlay that has
        // already gone.
        return [this, then] {
            ++closes;
            if (then)
                then();
            if (m_overlay)
                m_overlay->deleteLater();
        };
    }

    // Shows content in an overlay over the window, closed by closer().
    DetailModalOverlay* present(const QString& title, const std::optional<QString>& context, QWidget* content,
        std::function<void()> then = {})
    {
        // The overlay is parented to the window, so TearDown removes it with the window if a test
        // never closes it.
        auto* overlay = new DetailModalOverlay(title, context, closer(std::move(then)), content, window.get());
        m_overlay = overlay;
        overlay->show();
        window->activateWindow();
        // Waits for activation up to faultDeadlineMs but ignores the outcome; the focus checks in
        // tests report a window that never became active.
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window.get(), faultDeadlineMs);
        QCoreApplication::processEvents();
        return overlay;
    }
    // Whether the presented overlay has gone.
    bool overlayGone()
    {
        // Delivers pending deleteLater calls, so the QPointer reads null as soon as the overlay
        // has really been destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_overlay.isNull();
    }

    // Saves the window as build/test-output/<name>.png.
    void screenshot(const QString& name)
    {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/") + name + QStringLiteral(".png")));
    }

    // Every focusable control of the card has a name, and Tab from the last one comes back to the first.
    void expectNamedControlsAndTabInside(DetailModalOverlay* overlay)
    {
        // More than two focusable controls are required for the wrap-around check to mean
        // anything.
        const QList<QWidget*> chain = overlay->focusChain();
        ASSERT_GT(chain.size(), 2);
        for (QWidget* control : chain) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
        chain.first()->setFocus(Qt::TabFocusReason);
        QWidget* focused = chain.first();
        // Tab is pressed as many times as the chain is long, starting on the first control; with
        // three controls the focus visits the second, the third and then the first again. Every
        // stop must stay inside the card.
        for (qsizetype step = 0; step < chain.size(); ++step) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            focused = window->focusWidget();
            ASSERT_TRUE(overlay->card()->isAncestorOf(focused)) << step;
        }
        EXPECT_EQ(focused, chain.first());
        // Backtab from the first control must wrap to the last.
        QTest::keyClick(window->focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(window->focusWidget(), chain.last());
    }

    // The items of the accessibility tree below root that assistive technology would announce
    // without a name: every shown item that is not a mere container of named ones. A text
    // editor is one item; its viewport is its own business.
    static QStringList unnamedItems(QAccessibleInterface* root)
    {
        QStringList unnamed;
        const int count = root->childCount();
        for (int index = 0; index < count; ++index) {
            QAccessibleInterface* child = root->child(index);
            // Invisible items are skipped together with their whole subtree.
            if (!child || child->state().invisible)
                continue;
            // Only leaves count as unnamed. Each is reported as class name, object name and role
            // in hex, joined by slashes, for example "QLabel//29", with "?" standing in for a
            // missing object.
            if (child->childCount() == 0 && child->text(QAccessible::Name).trimmed().isEmpty()) {
                const QObject* object = child->object();
                unnamed.append(QString::fromLatin1(object ? object->metaObject()->className() : "?") + u'/'
                    + (object ? object->objectName() : QString()) + u'/' + QString::number(int(child->role()), 16));
            }
            // Children of editable text are not searched.
            if (child->role() != QAccessible::EditableText)
                unnamed += unnamedItems(child);
        }
        return unnamed;
    }

    // Advanced by hand, so the model's time moves only when a test moves it.
    ManualModelClock clock;
    FakeHttpServer covers;
    FakeHttpServer openLibrary;
    FakeHttpServer audible;
    // Every URL the model asked to open, in order.
    QList<QUrl> opened;
    std::unique_ptr<QWidget> window;
    // Raised once by every closer() callback that runs.
    int closes = 0;

private:
    std::optional<LocaleScope> m_locale;
    std::unique_ptr<LibraryStoreActor> m_store;
    std::vector<ServiceEndpoint::Override> m_overrides;
    std::unique_ptr<AppModel> m_model;
    // Guarded pointer to the latest presented overlay; it becomes null once that overlay is
    // deleted.
    QPointer<DetailModalOverlay> m_overlay;
};
