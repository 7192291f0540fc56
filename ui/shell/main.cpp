#include "app_directories.h"
#include "library_store.h"
#include "quit_signal_notifier.h"
#include "quorvel_app_delegate.h"
#include "quorvel_application.h"
#include "single_instance.h"
#include "startup_trace.h"

#include <QApplication>

int main(int argc, char** argv)
{
    StartupTrace::stage("main");
    QApplication app(argc, argv);
    StartupTrace::stage("qt");

    // A second start shows the running one's main window and ends before touching the library.
    SingleInstance instance;
    if (instance.handOverToRunningInstance())
        return 0;
    instance.listen();

    QuorvelApplication::applyLightAppearance();
    int status = 0;
    {
        QuorvelApplication quorvel(std::make_unique<LibraryStore>(std::nullopt, true), AppModel::Environment {
            .launchCacheDirectory = AppDirectories::supportDirectory(),
            .startupStage = [](const char* stage) { StartupTrace::stage(stage); } });
        QObject::connect(&instance, &SingleInstance::activationRequested, &quorvel, &QuorvelApplication::showMainWindow);
        QuitSignalNotifier quitSignals;
        QObject::connect(&quitSignals, &QuitSignalNotifier::quitRequested, &quorvel, &QuorvelApplication::requestQuit);
        quorvel.showMainWindow();
        status = QApplication::exec();
    }
    // The store and the model are gone here: their queued writes have drained.
    return status;
}
