/*
 * Gives an export run read access to one theme record and to the files in that theme's folder.
 * Names are checked by fullPath() first, then opened relative to the theme folder, and later steps
 * work on the open descriptor instead of opening the path again. Copying, listing and manifest
 * entries all go through openCopyFile(), so they share its refusals and its size limit. The record
 * is shared and constant, which lets several render threads use one object.
 */
#include "QMExportTheme.h"

#include "QMExportFiles.h"
#include "QMManifestGenerator.h"

#include "Platform/Error.h"
#include "Platform/Files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void invalidTheme(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Invalid Theme"), reason);
}

QString megabytes(qint64 bytes)
{
    // A shift by 20 divides by 1048576 and rounds down, so 256 << 20 bytes read "256 MB".
    return QString::number(bytes >> 20) + QStringLiteral(" MB");
}

// Closes the descriptor when the scope ends, also when a later step raises. It cannot be copied,
// since two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

QMExportTheme::QMExportTheme(QMThemeRecordPtr record) : m_record(std::move(record))
{
    // A null record becomes an empty one, so the other methods can use m_record without testing
    // it.
    if (!m_record)
        m_record = std::make_shared<const QMThemeRecord>();
}

std::shared_ptr<const QMExportTheme> QMExportTheme::fromTheme(const QMTheme &theme)
{
    return std::make_shared<const QMExportTheme>(theme.record());
}

QMSiteThemes::ThemeLookup QMExportTheme::lookupOver(std::function<const QMTheme *(const QString &)> themeForName)
{
    return [themeForName = std::move(themeForName)](const QString &name) -> QMSiteThemePtr {
        const QMTheme *theme = themeForName(name);
        // An unknown name answers a null theme; a page left with it is refused later by the
        // exporter with "No Theme".
        return theme ? fromTheme(*theme) : nullptr;
    };
}

QString QMExportTheme::themeName() const
{
    return m_record->themeName.value_or(QString());
}

QString QMExportTheme::themeTitle() const
{
    return m_record->themeTitle.value_or(QString());
}

QSet<QString> QMExportTheme::styleVariationEnabledPaths() const
{
    return m_record->styleVariations ? m_record->styleVariations->enabledPaths() : QSet<QString>();
}

QString QMExportTheme::shortName() const
{
    // An absent and an empty short name are treated alike: both fall back to the title, which then
    // has to pass the same check.
    const QString name = m_record->shortName.value_or(QString()).isEmpty() ? themeTitle() : *m_record->shortName;
    if (!platform::isSingleComponent(name))
        invalidTheme(QStringLiteral("The theme's short name \"%1\" cannot name a folder").arg(name));
    return name;
}

QString QMExportTheme::fullPath(const QString &name) const
{
    if (m_record->folder.isEmpty())
        invalidTheme(QStringLiteral("Cannot locate theme with name %1").arg(themeTitle()));
    if (!QMExportFiles::isSafeThemeName(name))
        invalidTheme(QStringLiteral("The theme names a file outside itself: %1").arg(name));
    return m_record->folder + QStringLiteral("/Contents/") + name;
}

QString QMExportTheme::readText(const QString &name) const
{
    fullPath(name);  // checks the name
    platform::MaybeError error;
    // The name check tolerates one trailing slash, so it is cut off here before the file is
    // opened.
    const int fd = platform::openFileInside(
        m_record->folder, QStringLiteral("Contents/") + (name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name), &error);
    if (fd < 0)
        throw platform::Exception(QStringLiteral("Invalid Page Template"),
                                  QStringLiteral("Could not read the theme file %1: %2")
                                      .arg(name, error ? error->description : QString()));
    // At most 64 << 20 bytes (64 MB) are accepted for a text. The descriptor is closed before the
    // result is looked at, so the raise below leaks nothing.
    const std::optional<QByteArray> bytes = platform::readOpenFile(fd, name, &error, qint64(64) << 20);
    ::close(fd);
    if (!bytes)
        throw platform::Exception(QStringLiteral("Invalid Page Template"),
                                  QStringLiteral("Could not read the theme file %1: %2")
                                      .arg(name, error ? error->description : QString()));
    return QString::fromUtf8(*bytes);
}

int QMExportTheme::openCopyFile(const QString &name, qint64 *size) const
{
    fullPath(name);  // checks the name
    platform::MaybeError error;
    // From the theme's own folder, so that a linked Contents folder is refused too.
    const int fd = platform::openFileInside(m_record->folder, QStringLiteral("Contents/") + name, &error);
    if (fd < 0) {
        // The error code picks the message: ELOOP stands for a link on the way, EINVAL and EISDIR
        // for something that is not a regular file. Anything else carries the system's own text.
        const int code = error ? error->code : 0;
        if (code == ELOOP)
            invalidTheme(QStringLiteral("The theme file %1 lies across a symbolic link, which is not followed").arg(name));
        if (code == EINVAL || code == EISDIR)
            invalidTheme(QStringLiteral("The theme file %1 is not a regular file").arg(name));
        invalidTheme(QStringLiteral("The theme file %1 cannot be read: %2").arg(name, error ? error->description : QString()));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        st.st_size = 0;
    // The caller owns the returned descriptor, but only on success. On this refusal it is closed
    // here, before the exception leaves.
    if (st.st_size > kMaxCopyFileBytes) {
        ::close(fd);
        invalidTheme(QStringLiteral("The theme file %1 is %2 bytes long, more than a theme file may be (%3)")
                         .arg(name, QString::number(st.st_size), megabytes(kMaxCopyFileBytes)));
    }
    *size = st.st_size;
    return fd;
}

QStringList QMExportTheme::copyFilesExpanded() const
{
    if (m_record->folder.isEmpty())
        invalidTheme(QStringLiteral("Cannot locate theme with name %1").arg(themeTitle()));
    const QStringList files = QMExportFiles::expandPaths(m_record->copyFiles.value_or(QStringList()),
                                                         m_record->folder + QStringLiteral("/Contents/"));
    qint64 total = 0;
    // Each file is opened only to check it and take its size, so a bad entry stops the run before
    // any theme file is copied. With five files of 250 MB the sum after four is 1000 MB and
    // passes; the fifth makes 1250 MB, over the 1024 MB limit, and is the one named.
    for (const QString &file : files) {
        qint64 size = 0;
        ::close(openCopyFile(file, &size));
        total += size;
        if (total > kMaxCopyFilesBytes)
            invalidTheme(QStringLiteral("The files the theme copies into the site are more than %1 all together (at %2)")
                             .arg(megabytes(kMaxCopyFilesBytes), file));
    }
    return files;
}

void QMExportTheme::copyFile(const QString &name, const QString &to) const
{
    qint64 size = 0;
    // The source is opened before the target is touched: a refused theme file leaves whatever is
    // at the destination in place.
    const FileDescriptor fd(openCopyFile(name, &size));
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    QMExportFiles::createFolderAtPath(slash <= 0 ? QStringLiteral("/") : to.left(slash), false);
    platform::MaybeError error = platform::removeItem(to);
    if (!error)
        error = platform::copyOpenFile(fd.get(), fullPath(name), to);
    if (error)
        throw platform::Exception(QStringLiteral("Could not copy file"),
                                  QStringLiteral("Could not copy %1 to %2: %3").arg(fullPath(name), to, error->description));
}

QVariantMap QMExportTheme::manifestEntry(const QString &name) const
{
    qint64 size = 0;
    const FileDescriptor fd(openCopyFile(name, &size));
    // Taken from the open descriptor, so the entry describes the very file that passed the checks.
    return QMManifestGenerator::entryForOpenFile(fd.get());
}
