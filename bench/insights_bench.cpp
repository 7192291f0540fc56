// Building and painting the reading insights screen over a library of 10,000 books, and the book
// cards of a title and author and the tag chips of a tag of up to 44,000 characters.

#include "app_model.h"
#include "insight_cards.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "reading_insights_view.h"
#include "sqlite_database.h"
#include "theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

namespace {

// Members are destroyed in reverse order of declaration, so the temporary folder holding the
// database goes last, after the store, model and view that depend on it.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<LibraryStoreActor> store;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ReadingInsightsView> view;
};

// Set by main before any benchmark runs; the benchmark functions take only their state, so they
// reach the shared library, model and view through this pointer.
Library* library = nullptr;

// Mixed shelves, finish dates over this year and the last, tags and page counts.
void fill(const QString& databasePath)
{
    SQLiteDatabase database(databasePath, false);
    database.immediateTransaction([&] {
        // Three of the six entries are "read", so i % 6 puts half the books on that shelf and a
        // sixth on each of the other three.
        static const char* const shelves[] = { "read", "read", "read", "to-read", "currently-reading", "did-not-finish" };
        for (int i = 0; i < 10'000; ++i) {
            // Every third book finishes in 2025 and the rest in 2026; the day is i % 28 + 1, so
            // each date exists in every month. For example, i = 13 gives 2026-02-14.
            const QString date = QStringLiteral("%1-%2-%3")
                                     .arg(i % 3 == 0 ? 2025 : 2026)
                                     .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
            // Ratings cycle 0 to 5 and page counts run 100 to 699; with i % 700, 700 authors share
            // the 10,000 titles, about 14 each.
            database.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, user_rating, num_pages, "
                                            "read_at, date_added) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                { QStringLiteral("gr-%1").arg(i), QStringLiteral("The Book of Things, Volume %1").arg(i),
                    QStringLiteral("Émile Author %1").arg(i % 700), QString::fromLatin1(shelves[i % 6]), double(i % 6),
                    qint64(100 + i % 600), date, QStringLiteral("2024-01-01 10:00:00") });
            // The new row's id links the tag row below to its book; it is read on the same
            // connection, right after the insert.
            const qint64 id = database.scalar(QStringLiteral("SELECT last_insert_rowid()"))->intValue().value();
            // With i % 40 there are 40 distinct tags, each on 250 books.
            database.execute(QStringLiteral("INSERT INTO book_tags (book_id, tag) VALUES (?, ?)"), { id, QStringLiteral("tag %1").arg(i % 40) });
        }
    });
}

void paint(ReadingInsightsView& view)
{
    // The image takes the view's current size, so it covers whatever main or the last build laid
    // out; it is filled because the format starts uninitialised.
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.render(&painter);
    // Passing the pixels to DoNotOptimize keeps the rendering from being dropped as unused work.
    benchmark::DoNotOptimize(image.bits());
}

void BM_InsightsBuild(benchmark::State& state)
{
    for (auto _ : state) {
        library->view->rebuild();
        // Activating the layout and running queued events inside the loop charges geometry and any
        // work posted by the rebuild to this iteration rather than to the next one.
        library->view->widget()->layout()->activate();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_InsightsBuild)->Unit(benchmark::kMillisecond);

void BM_InsightsPaintVisible(benchmark::State& state)
{
    // No rebuild happens here, so only painting of the already built screen is timed.
    for (auto _ : state)
        paint(*library->view);
}
BENCHMARK(BM_InsightsPaintVisible)->Unit(benchmark::kMillisecond);

void BM_InsightsBuildAndPaint(benchmark::State& state)
{
    for (auto _ : state) {
        library->view->rebuild();
        library->view->widget()->layout()->activate();
        QCoreApplication::processEvents();
        paint(*library->view);
    }
}
BENCHMARK(BM_InsightsBuildAndPaint)->Unit(benchmark::kMillisecond);

// Both book cards of one book made, laid out at a card's width and painted; the title has spaces,
// the author none.
void BM_HugeTitleCards(benchmark::State& state)
{
    const qsizetype size = state.range(0);
    // "Long words " is 11 characters. For size 50 it repeats 50 / 11 + 1 = 5 times, giving 55
    // characters, and left(50) trims it. The author is one unbroken run of 'w', so it has no space
    // to wrap at.
    const Book book { .id = 1, .goodreadsID = QString(), .title = QStringLiteral("Long words ").repeated(size / 11 + 1).left(size),
        .author = QString(size, u'w'), .shelf = QStringLiteral("read"), .numberOfPages = 300, .notes = QString(), .tags = {},
        .isHidden = false };
    for (auto _ : state) {
        // The cards are made inside the loop, so their construction is part of each measurement.
        CurrentReadingInsightCard current(book, {});
        RecentReadInsightCard recent(book, {});
        for (QWidget* card : { static_cast<QWidget*>(&current), static_cast<QWidget*>(&recent) }) {
            // The height comes from heightForWidth at 520, so the time includes wrapping the long
            // text to that width.
            card->resize(520, card->heightForWidth(520));
            card->layout()->activate();
            QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            card->render(&painter);
            benchmark::DoNotOptimize(image.bits());
        }
    }
}
BENCHMARK(BM_HugeTitleCards)->ArgName("characters")->Arg(50)->Arg(5'000)->Arg(44'000)->Unit(benchmark::kMillisecond);

// The frequent tags' row with one tag of up to 44,000 characters among short ones, laid out at the
// panel's width and painted.
void BM_HugeTagChips(benchmark::State& state)
{
    // Only the first tag grows with the argument; its count of 9 is the largest of the three.
    const QList<TagCount> tags { { QString(state.range(0), u't'), 9 }, { QStringLiteral("fantasy"), 4 }, { QStringLiteral("maps"), 2 } };
    for (auto _ : state) {
        FlexibleTagRow row(tags);
        row.resize(1000, row.heightForWidth(1000));
        row.layout()->activate();
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        row.render(&painter);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_HugeTagChips)->ArgName("characters")->Arg(50)->Arg(5'000)->Arg(44'000)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    // This must be set before QApplication is constructed, because the platform plugin is chosen
    // then; offscreen lets the widgets render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Library shared;
    library = &shared;
    // Points the data folder into the temporary directory, so the run uses its own fresh support
    // folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(shared.folder.filePath(QStringLiteral("data"))));
    qputenv("QUORVEL_CREDENTIAL_BACKEND", "file");
    auto store = std::make_unique<LibraryStore>(shared.folder.filePath(QStringLiteral("library")));
    store->prepare(false);
    // The rows are written straight to the prepared database before the actor takes ownership of
    // the store.
    fill(store->databaseLocation());
    shared.store = std::make_unique<LibraryStoreActor>(std::move(store));
    shared.model = std::make_unique<AppModel>(*shared.store, AppModel::Environment {});
    // Blocks until the reload finishes, so the model holds all 10,000 books before the view is
    // built from it.
    QCoro::waitFor(shared.model->reload());
    shared.view = std::make_unique<ReadingInsightsView>(*shared.model);
    Theme::apply(shared.view.get(), Theme::forModel(*shared.model));
    shared.view->resize(1100, 900);
    shared.view->show();
    // The view is sized and shown, and pending events are processed, so every benchmark starts
    // from a laid-out screen.
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // View, then model, then store are released, each before the object it holds a reference to.
    shared.view.reset();
    shared.model.reset();
    shared.store.reset();
    return 0;
}
