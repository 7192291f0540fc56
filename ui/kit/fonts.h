#pragma once

#include <QString>
#include <QStringList>

// The interface fonts name Mac families that Debian lacks; each gets its own installed stand-in so
// that the choices look different. Installs the substitutions once; safe to call repeatedly.
void installInterfaceFontSubstitutions();

// The families tried for a family name, best first (empty for names without a stand-in).
QStringList interfaceFontStandIns(const QString& family);
