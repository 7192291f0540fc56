// Time per frame of scrolling the unpaged audio grid of 2,000 titles, once with every cover
// already decoded in the cache and once with no covers at all (every card a placeholder). A
// frame is one scroll step followed by a full repaint of the visible column. Goal: under 16 ms.
#include "app_model.h"
#include "artwork_image_cache.h"
#include "fixture_library.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_store_actor.h"
#include "title_card.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int titleCount = 2000;
constexpr int scrollStep = 60;

void settle()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A model over a fixture library of audiobooks on the Audio tab, shown in a scrolling column of
// 1,100 x 800 with its own cover cache, large enough to keep every cover.
struct AudioGrid {
    explicit AudioGrid(bool withCovers)
        : covers(titleCount * 2, 4LL * 1024 * 1024 * 1024)
    {
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            qputenv(name, QFile::encodeName(folder.path()));
        qputenv("QUORVEL_LOG_PATH", QFile::encodeName(folder.filePath(QStringLiteral("quorvel.log"))));

        // Cover-sized JPEGs (150 x 225 and 200 x 200) in several hues, so the cache holds all 2,000.
        QList<FixtureLibrary::AudiobookEntry> audiobooks = FixtureLibrary::sampleAudiobooks(titleCount, withCovers);
        for (qsizetype index = 0; index < audiobooks.size(); ++index) {
            if (audiobooks[index].cover)
                audiobooks[index].cover = index % 3 ? QSize(200, 200) : QSize(150, 225);
            if (withCovers && !audiobooks[index].cover)
                audiobooks[index].cover = QSize(200, 200);
        }
        store = std::make_unique<LibraryStoreActor>(
            FixtureLibrary::create(folder.filePath(QStringLiteral("library")), {}, audiobooks));
        model = std::make_unique<AppModel>(*store,
            AppModel::Environment { .launchCacheDirectory = folder.filePath(QStringLiteral("cache")),
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        bool loaded = false;
        [](AppModel* model, bool& loaded) -> QCoro::Task<> {
            co_await model->reload();
            loaded = true;
        }(model.get(), loaded);
        while (!loaded)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        model->setSelectedTab(LibraryTab::audio);
        model->setSelectedShelf(LibraryShelf::all);
        settle();

        if (withCovers) {
            QList<ArtworkCacheEntry> entries;
            for (const Audiobook& audiobook : model->filteredAudiobooks()) {
                const TitleCard card = TitleCard::of(audiobook);
                entries.append(ArtworkCacheEntry { card.resolvedCacheKey(), card.coverData });
            }
            covers.prewarm(entries, CancellationToken());
        }

        scroll.resize(1100, 800);
        scroll.setWidgetResizable(true);
        grid = new LibraryGridView(*model);
        grid->setCache(&covers);
        scroll.setWidget(grid);
        scroll.show();
        settle();
    }

    ~AudioGrid()
    {
        scroll.hide();
        delete scroll.takeWidget();
        model.reset();
        settle();
    }

    QTemporaryDir folder;
    ArtworkImageCache covers;
    std::unique_ptr<LibraryStoreActor> store;
    std::unique_ptr<AppModel> model;
    QScrollArea scroll;
    LibraryGridView* grid = nullptr;
};

void scrollFrames(benchmark::State& state, bool withCovers)
{
    AudioGrid view(withCovers);
    if (view.grid->canvas()->cards().size() != titleCount) {
        state.SkipWithError("the grid does not hold every audiobook");
        return;
    }
    QScrollBar* bar = view.scroll.verticalScrollBar();
    QWidget* viewport = view.scroll.viewport();
    int position = 0;
    qint64 decodesStarted = 0;
    std::vector<double> frames;
    frames.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        position = position + scrollStep > bar->maximum() ? 0 : position + scrollStep;
        bar->setValue(position);
        viewport->repaint();
        const double took = frame.nsecsElapsed() / 1e9;
        frames.push_back(took);
        state.SetIterationTime(took);
        decodesStarted += view.grid->canvas()->pendingDecodes();
        // Lets finished decodes and timers run between frames, as the event loop would.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    std::sort(frames.begin(), frames.end());
    const auto percentile = [&frames](double p) { return frames[std::size_t(p * double(frames.size() - 1))] * 1000; };
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["worst_ms"] = frames.back() * 1000;
    state.counters["decodes_pending"] = double(decodesStarted) / double(state.iterations());
    state.counters["cards_in_view"] = double(viewport->height() / (LibraryGridLayout::cardHeight + LibraryGridLayout::rowSpacing) + 1)
        * view.grid->canvas()->gridLayout().columns;
}

}

static void BM_ScrollAudioGridAllCached(benchmark::State& state)
{
    scrollFrames(state, true);
}
BENCHMARK(BM_ScrollAudioGridAllCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

static void BM_ScrollAudioGridAllPlaceholders(benchmark::State& state)
{
    scrollFrames(state, false);
}
BENCHMARK(BM_ScrollAudioGridAllPlaceholders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// What a card pays on the main thread when its cover first comes into view: scaling the cached
// thumbnail once to its size in the tile (from then on a frame only copies it).
static void BM_PrepareCoverForTile(benchmark::State& state)
{
    QImage thumbnail(int(state.range(0)), int(state.range(1)), QImage::Format_RGB32);
    thumbnail.fill(QColor(90, 120, 160));
    for (auto _ : state)
        benchmark::DoNotOptimize(TitleCardPainter::prepare(thumbnail, 1.0));
}
BENCHMARK(BM_PrepareCoverForTile)->Args({ 200, 200 })->Args({ 500, 500 })->Args({ 427, 640 })->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
