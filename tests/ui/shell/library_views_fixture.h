/*
 * A test fixture for library views. It builds a real AppModel over a fixture library store in the
 * test's temporary folder, with a manual clock, plus a window whose scrolling column holds the
 * views under test. A test calls openLibrary() first, then add() for each view, then show(). Views
 * see model changes only after settle() drains queued events. TearDown destroys the window before
 * the model and settles before destroying the store, so views never outlive the model they read.
 * The default locale is US English while a test runs and C afterwards.
 */
#pragma once

#include "app_model.h"
#include "artwork_image_cache.h"
#include "fixture_library.h"
#include "library_store_actor.h"

#include "event_waits.h"
#include "manual_model_clock.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <ostream>

// GoogleTest uses this overload to print QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// A real model over a fixture library in the test's own folder, loaded once, on the chosen tab
// and shelf; the covers decode into a cache of the test's own.
class LibraryViewsTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // A fixed locale makes count texts such as "1,234 titles" group the same way on every
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void TearDown() override
    {
        // The window goes first because its views refer to the model. Settling after the model is
        // gone runs any events still queued while the store exists.
        m_window.reset();
        m_model.reset();
        settle();
        m_store.reset();
        QLocale::setDefault(QLocale::c());
        TempEnvironmentTest::TearDown();
    }

    void openLibrary(const QList<FixtureLibrary::BookEntry>& books,
        const QList<FixtureLibrary::AudiobookEntry>& audiobooks = {}, LibraryTab tab = LibraryTab::books,
        LibraryShelf shelf = LibraryShelf::all)
    {
        // The library is created in a "library" folder inside the test's own directory.
        m_store = std::make_unique<LibraryStoreActor>(FixtureLibrary::create(path(QStringLiteral("library")), books, audiobooks));
        // The environment keeps the cache inside the test folder, takes time from the fixture's
        // manual clock and always reports the audiobook app as not installed, so no result depends
        // on the machine.
        m_model = std::make_unique<AppModel>(*m_store,
            AppModel::Environment { .launchCacheDirectory = path(QStringLiteral("cache")),
                .clock = &clock,
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        // reload() returns a task; waiting on it ensures the library is loaded before the tab and
        // shelf are chosen.
        waitForTask(m_model->reload());
        m_model->setSelectedTab(tab);
        m_model->setSelectedShelf(shelf);
        // Runs the refreshes the tab and shelf setters queued, so a view added next starts from
        // the settled state.
        settle();
    }

    AppModel& model() { return *m_model; }

    // A window holding the views in a scrolling column, as the main window does.
    QWidget& window(QSize size = QSize(900, 700))
    {
        // The window is built on first use, and the size applies only then; sizes passed on later
        // calls are ignored.
        if (!m_window) {
            m_window = std::make_unique<QWidget>();
            m_window->resize(size);
            auto* layout = new QVBoxLayout(m_window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            m_scroll = new QScrollArea(m_window.get());
            // A resizable widget with no frame lets the column track the viewport's full width,
            // and the zero margins and spacing add no space around the views.
            m_scroll->setWidgetResizable(true);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_column = new QWidget;
            m_columnLayout = new QVBoxLayout(m_column);
            m_columnLayout->setContentsMargins(0, 0, 0, 0);
            m_columnLayout->setSpacing(0);
            m_scroll->setWidget(m_column);
            layout->addWidget(m_scroll);
        }
        return *m_window;
    }
    // Ensures the window exists, then appends the view; the layout reparents it, so the window
    // owns and deletes it.
    template <class View> View* add(View* view)
    {
        window();
        m_columnLayout->addWidget(view);
        return view;
    }
    void show()
    {
        // A trailing stretch keeps the views at their natural heights at the top instead of
        // spreading them over the window.
        m_columnLayout->addStretch(1);
        window().show();
        settle();
    }
    QScrollArea* scrollArea() const { return m_scroll; }

    // Runs the queued refreshes and continuations of this turn and a few more.
    static void settle()
    {
        // Five rounds let events posted by handlers in one round run in the next; work nested more
        // than five rounds deep is not waited for.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    static QString outputPath(const QString& name)
    {
        // Creates the output folder named by the build-time macro before returning a path inside
        // it.
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        return QStringLiteral(QUORVEL_TEST_OUTPUT) + u'/' + name;
    }

    // The model keeps this clock's address. Declared before m_model, it is destroyed after it.
    ManualModelClock clock;
    ArtworkImageCache covers;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<QWidget> m_window;
    // Plain pointers into widgets the window owns through Qt parenting; they are valid only while
    // m_window lives.
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
};

// Titles named "Book 1", ... with covers of one shape.
inline QList<FixtureLibrary::BookEntry> books(int count, std::optional<QSize> cover = QSize(300, 450))
{
    // Every entry gets the same cover size; passing std::nullopt gives books with no cover.
    QList<FixtureLibrary::BookEntry> entries = FixtureLibrary::sampleBooks(count);
    for (auto& entry : entries)
        entry.cover = cover;
    return entries;
}
