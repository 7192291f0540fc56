// Prints the canonical manifest of a bundle, for signing.
#include "bundle.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-bundle-manifest <bundle>\n");
        return 2;
    }
    // The argument is decoded with the local file name encoding; exit codes are 2 for wrong usage,
    // 1 for an unscannable bundle and 0 after the manifest is written raw, with no extra newline.
    const auto manifest = Bundle::manifestOf(QFile::decodeName(argv[1]));
    if (!manifest) {
        std::fprintf(stderr, "quorvel-bundle-manifest: the bundle holds an entry that cannot be read or listed\n");
        return 1;
    }
    std::fwrite(manifest->constData(), 1, manifest->size(), stdout);
    return 0;
}
