#include "app_directories.h"
#include "library_store.h"
#include "quit_signal_notifier.h"
#include "quorvel_app_delegate.h"
#include "quorvel_application.h"
#include "single_instance.h"
#include "startup_trace.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    StartupTrace::stage("main");
    QApplication app(argc, argv);
    StartupTrace::stage("qt");

    // A second start shows the running one's main window and ends before touching the library.
    // The running one may be busy for a while (building its window): the later start waits for
    // its answer and never becomes a second running instance.
    SingleInstance instance;
    switch (instance.start()) {
    case SingleInstance::Start::running:
        break;
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::unanswered:
        std::fputs("Quorvel is already running and did not answer.\n", stderr);
        return 1;
    }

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
