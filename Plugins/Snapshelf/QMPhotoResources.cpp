/*
 * Keeps one process-wide bundle pointer behind a mutex and answers lookups through it. Each lookup
 * copies the shared pointer under the lock and then works without it, so a bundle replaced
 * meanwhile stays alive until that lookup ends.
 */
#include "QMPhotoResources.h"

#include "Platform/Bundle.h"

#include <QStringList>
#include <mutex>

namespace QMPhotoResources {

namespace {

std::mutex &lock()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const platform::Bundle> &held()
{
    // A function-local static is built on first use, so the order in which files are initialised
    // does not matter.
    static std::shared_ptr<const platform::Bundle> bundle;
    return bundle;
}

}  // namespace

void setBundle(std::shared_ptr<const platform::Bundle> bundle)
{
    std::lock_guard guard(lock());
    held() = std::move(bundle);
}

std::shared_ptr<const platform::Bundle> bundle()
{
    std::lock_guard guard(lock());
    return held();
}

QString localizedString(const QString &key, const QString &table)
{
    const auto b = bundle();
    return b ? b->localizedString(key, {}, table) : key;
}

QImage image(const QString &name)
{
    const auto b = bundle();
    const QString path = b ? b->pathForResource(name, QStringLiteral("png")) : QString();
    return path.isEmpty() ? QImage() : QImage(path);
}

QString fill(const QString &format, const QStringList &arguments)
{
    QString out;
    qsizetype next = 0;
    // Only `format` is scanned, so a "%@" inside an argument stays as text. With one argument "3",
    // "%@ of %@" gives "3 of "; surplus arguments are ignored.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1) == QLatin1Char('@')) {
            out += next < arguments.size() ? arguments.at(next) : QString();
            ++next;
            ++i;
        } else {
            out += format.at(i);
        }
    }
    return out;
}

}  // namespace QMPhotoResources
