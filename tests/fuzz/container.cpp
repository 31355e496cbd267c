// Sandwich indexes ("Contents.plist"). The package around the index holds the files
// "a.txt" and "b.htmld/index.html" and the subsandwich "sub" (holding "x.txt"), so
// an index can name entries that exist as well as ones that do not.

#include "FuzzSupport.h"

#include "FHVavaruvo.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The package with everything but its index.
QString makePackage()
{
    const QString package = qmfuzz::emptyFolder(QStringLiteral("container")) + QStringLiteral("/Site");
    const QVariantMap subIndex{
        {QStringLiteral("Type"), QStringLiteral("com.fernhollow.fuzz.page")},
        {QStringLiteral("VavaruvoFillings"),
         QVariantList{QVariantMap{{QStringLiteral("Files"), QVariantList{QStringLiteral("x.txt")}},
                                  {QStringLiteral("Subsandwiches"), QVariantList{}},
                                  {QStringLiteral("Dictionary"), QVariantMap{}}}}},
    };
    if (!QDir().mkpath(package + QStringLiteral("/sub")) || !QDir().mkpath(package + QStringLiteral("/b.htmld")) ||
        !write(package + QStringLiteral("/a.txt"), "a") ||
        !write(package + QStringLiteral("/b.htmld/index.html"), "<p>b</p>") ||
        !write(package + QStringLiteral("/sub/x.txt"), "x") ||
        platform::plist::writeFile(package + QStringLiteral("/sub/Contents.plist"), subIndex, platform::plist::Format::XML))
        std::abort();
    return package;
}

}  // namespace

void qmfuzz::readInput(const QByteArray &bytes)
{
    static const QString package = makePackage();
    if (!write(package + QStringLiteral("/Contents.plist"), bytes))
        return;
    platform::Error error;
    FHVavaruvoSkippedEntries skipped;
    FHVavaruvo::thawFromPath(package, &error, &skipped);
}
