/*
 * Names the per-user support folder from the packaged bundle value.
 */
#include "app_directories.h"

#include "bundle_info.h"
#include "string_extensions.h"

#include <QDir>
#include <QStandardPaths>

QString AppDirectories::supportDirectoryName(const QVariant& bundleValue)
{
    // Only a QString-typed value counts; one for which nonEmptyValue yields nothing falls through
    // to the default.
    if (bundleValue.typeId() == QMetaType::QString) {
        const QString text = bundleValue.toString();
        if (auto name = nonEmptyValue(QStringView(text)))
            return *name;
    }
    return QStringLiteral("Quorvel");
}

QString AppDirectories::supportDirectory()
{
    const QString name = supportDirectoryName(QString::fromUtf8(BundleInfo::supportDirectoryName));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(name);
}
