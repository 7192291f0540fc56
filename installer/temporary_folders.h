#pragma once

#include <QString>

#include <functional>

// The installer's private folders in the temporary folder (the prepared copy, the signature
// check's work folder). Each goes when its owner is done with it, and all of them when the
// program ends early; from then on nothing new is made in the temporary folder.
namespace TemporaryFolders {

// A new folder (0700) "quorvel-install-XXXXXX" in the temporary folder; empty with `error` set
// when it cannot be made (ECANCELED once the folders have been ended).
QString make(int* error);
// Removes a folder that make() gave, with everything in it.
void remove(const QString& folder);
// Runs `action`, which makes one entry inside such a folder and returns -1 with errno set on
// failure; once the folders have been ended it is not run and the result is -1 with ECANCELED.
int create(const std::function<int()>& action);
// Removes every folder still there and refuses new ones and new entries for good. Later calls do
// nothing; it may run as an exit handler while another thread is making an entry.
void endAll();

} // namespace TemporaryFolders
