#pragma once

// With QUORVEL_STARTUP_TRACE=1 the program writes one stderr line per start-up stage (main, qt,
// model, cache read, prepare, reload, paint):
// "quorvel-startup: <stage> <ms since process start> ms <epoch ms>".
namespace StartupTrace {

bool enabled();
// Each stage is written once.
void stage(const char* name);

}
