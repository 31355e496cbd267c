#include "QMExportTheme.h"

#include "QMExportFiles.h"

#include "Platform/Error.h"
#include "Platform/Files.h"

#include <unistd.h>

namespace {

[[noreturn]] void invalidTheme(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Invalid Theme"), reason);
}

}  // namespace

QMExportTheme::QMExportTheme(QMThemeRecordPtr record) : m_record(std::move(record))
{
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
    const int fd = platform::openFileInside(m_record->folder + QStringLiteral("/Contents"),
                                            name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name, &error);
    if (fd < 0)
        throw platform::Exception(QStringLiteral("Invalid Page Template"),
                                  QStringLiteral("Could not read the theme file %1: %2")
                                      .arg(name, error ? error->description : QString()));
    const std::optional<QByteArray> bytes = platform::readOpenFile(fd, name, &error, qint64(64) << 20);
    ::close(fd);
    if (!bytes)
        throw platform::Exception(QStringLiteral("Invalid Page Template"),
                                  QStringLiteral("Could not read the theme file %1: %2")
                                      .arg(name, error ? error->description : QString()));
    return QString::fromUtf8(*bytes);
}
