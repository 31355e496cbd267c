/*
 * Maps path extensions to thaw classes in one process-wide table and hands a path to the reader
 * found there. The table fills itself on first use, and setThawClass() changes it afterwards under
 * a read-write lock, so lookups can run side by side. A path whose extension isn't in the table is
 * read only if it is a directory.
 */
#include "FHThawFactory.h"

#include "FHFrozenValues.h"
#include "FHPagedObject.h"
#include "FHTemporaryFilenames.h"
#include "FHVavaruvo.h"
#include "Platform/Log.h"

#include <QHash>
#include <QReadWriteLock>

namespace {

struct Registry {
    QReadWriteLock lock;
    QHash<QString, FHThawClass> classes;

    Registry()
    {
        QList<FHThawClass> startup = FHFreezingValues::thawClasses();
        // Sandwiches register no extension: directories are read as sandwiches by the fallback.
        startup.append(FHArchivedObject::thawClass());
        // insert() overwrites silently, so if two classes list the same extension the later one
        // wins; FHArchivedObject comes last.
        for (const FHThawClass &thawClass : startup)
            for (const QString &extension : thawClass.freezeThawDefaultSupportedPathExtensions)
                classes.insert(extension, thawClass);
    }
};

Registry &registry()
{
    static Registry instance;  // filled on first use; the static's initialisation is thread-safe
    return instance;
}

}  // namespace

QString FHThawFactory::pathExtension(const QString &path)
{
    qsizetype end = path.size();
    // Trailing slashes are skipped: "/tmp/a.d/page.txt/" gives "txt". In "/tmp/a.d/page" the last
    // dot (6) lies before the last slash (8), so the result is empty.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'), end - 1);
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot + 1, end - dot - 1);
}

std::optional<FHThawClass> FHThawFactory::thawClassForExtension(const QString &extension)
{
    Registry &r = registry();
    QReadLocker locker(&r.lock);
    const auto found = r.classes.constFind(extension);
    if (found == r.classes.cend())
        return std::nullopt;
    // Answers a copy, so the reader runs after the lock is released and can use the factory
    // itself.
    return *found;
}

void FHThawFactory::setThawClass(const FHThawClass &thawClass, const QString &extension)
{
    Registry &r = registry();
    QString previous;
    {
        QWriteLocker locker(&r.lock);
        const auto found = r.classes.constFind(extension);
        if (found != r.classes.cend())
            previous = found->name.isEmpty() ? QStringLiteral("(unnamed)") : found->name;
        r.classes.insert(extension, thawClass);
    }
    // A null `previous` means nothing was replaced, which is why an unnamed class gets a text
    // above. Logging waits until the lock is released.
    if (!previous.isNull())
        platform::warning(QStringLiteral("Replacing previous thaw class (%1) with new class (%2) for path extension `%3'")
                              .arg(previous, thawClass.name, extension));
}

QVariant FHThawFactory::thawFromPath(const QString &path, platform::Error *error)
{
    // A registered extension decides alone: the directory fallback isn't tried even when the class
    // has no reader or its reader fails.
    if (const std::optional<FHThawClass> thawClass = thawClassForExtension(pathExtension(path))) {
        if (!thawClass->thawFromPath)
            return {};
        return thawClass->thawFromPath(path, error);
    }
    if (IsDirectory::isDirectory(path))
        return FHFreezingValue(FHVavaruvo::thawFromPath(path, error));
    return {};
}
