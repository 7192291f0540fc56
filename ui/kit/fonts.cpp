#include "fonts.h"

#include <QCoreApplication>
#include <QFont>
#include <QHash>

#include <mutex>

namespace {

// Installed Debian families that come closest to each Mac family, each choice its own.
const QHash<QString, QStringList>& standIns()
{
    static const QHash<QString, QStringList> table {
        { QStringLiteral("Avenir Next"), { QStringLiteral("URW Gothic"), QStringLiteral("DejaVu Sans") } },
        { QStringLiteral("Helvetica Neue"), { QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans") } },
        { QStringLiteral("Charter"), { QStringLiteral("C059"), QStringLiteral("DejaVu Serif") } },
        { QStringLiteral("Georgia"), { QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif") } },
        { QStringLiteral("Baskerville"), { QStringLiteral("URW Bookman"), QStringLiteral("Liberation Serif") } },
        { QStringLiteral("Gill Sans"), { QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans") } },
        { QStringLiteral("Futura"), { QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("DejaVu Sans") } },
        { QStringLiteral("Optima"), { QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans") } },
        { QStringLiteral("Palatino"), { QStringLiteral("P052"), QStringLiteral("Liberation Serif") } },
    };
    return table;
}

}

void installInterfaceFontSubstitutions()
{
    static std::once_flag once;
    // call_once makes the startup hook and any later calls register the table a single time
    // between them.
    std::call_once(once, [] {
        // standIns() returns one static table on every call, so both iterators walk the same hash.
        for (auto it = standIns().cbegin(); it != standIns().cend(); ++it)
            QFont::insertSubstitutions(it.key(), it.value());
    });
}

// Also in place before any window asks for a font through InterfaceFontChoice directly.
Q_COREAPP_STARTUP_FUNCTION(installInterfaceFontSubstitutions)

QStringList interfaceFontStandIns(const QString& family)
{
    // A family with no entry gives an empty list, because QHash::value returns a
    // default-constructed value.
    return standIns().value(family);
}
