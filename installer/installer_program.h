#pragma once

class InstallerWindowController;

namespace InstallerProgram {

// Shows the window and runs the event loop until the program ends: by its window (closed, also
// during an install) or by SIGTERM, SIGINT or SIGHUP. Either way the installer's temporary
// folders go first, so a running install script finds its source gone and rolls back unless it
// has swapped already. They go too when something calls exit() meanwhile (Qt does when the
// display connection breaks). After a signal the process then ends by that signal; otherwise
// the event loop's status is returned.
int exec(InstallerWindowController& window);

} // namespace InstallerProgram
