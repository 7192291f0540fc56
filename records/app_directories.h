#pragma once

#include <QString>
#include <QVariant>

// Where the application keeps its per-machine local state (launch cache, library location,
// default library, publishing folder, log). Computed on every request and never created here.
namespace AppDirectories {

// The folder name from the packaged value: text is trimmed; absent, non-text or blank
// values give "Quorvel".
QString supportDirectoryName(const QVariant& bundleValue);

// The support folder inside the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
QString supportDirectory();

}
