#include "app_directories.h"
#include "library_store.h"
#include "process_files.h"
#include "quit_signal_notifier.h"
#include "quorvel_app_delegate.h"
#include "quorvel_application.h"
#include "single_instance.h"
#include "startup_trace.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QuorvelProcessFiles::fillStandardStreams();
    StartupTrace::stage("main");
    // A launcher's identifier for this start; read before the X platform takes it out of the
    // environment.
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    QApplication app(argc, argv);
    StartupTrace::stage("qt");

    // A second start shows the running one's main window and ends before touching the library.
    // The running one may be busy for a while (building its window): the later start waits for
    // its answer and never becomes a second running instance. One that is quitting gives no
    // answer: the later start waits for its lock and runs once it has ended. A launcher's
    // identifier goes along, so the running one comes to the user as the launcher asked.
    SingleInstance instance;
    if (const std::optional<int> ending
        = SingleInstance::endingStatus(instance.start(SingleInstance::startTimeoutMs, startupId)))
        return *ending;

    QuorvelApplication::applyLightAppearance();
    int status = 0;
    {
        QuorvelApplication quorvel(std::make_unique<LibraryStore>(std::nullopt, true), AppModel::Environment {
            .launchCacheDirectory = AppDirectories::supportDirectory(),
            .startupStage = [](const char* stage) { StartupTrace::stage(stage); } });
        quorvel.answerLaterStarts(instance);
        QuitSignalNotifier quitSignals;
        QObject::connect(&quitSignals, &QuitSignalNotifier::quitRequested, &quorvel, &QuorvelApplication::requestQuit);
        quorvel.showMainWindow();
        status = QApplication::exec();
    }
    // The store and the model are gone here: their queued writes have drained.
    return status;
}
