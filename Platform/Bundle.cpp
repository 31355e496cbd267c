/*
 * Finds resource files, bundle information and translated strings in folders laid out as bundles,
 * for the program, its library and plugins. A constructor settles the resource and executable
 * paths by kind and fills m_info, from an Info.plist or from built-in values; afterwards the paths
 * and m_info stay as they are. Lookups try the plain resource folder and the .lproj folders in the
 * order of localizationSearchOrder(), or just the latter for strings. String tables are parsed on
 * first use and kept per bundle under m_tablesMutex, while withPath() shares plugin bundles
 * through a process-wide cache with its own lock.
 */
#include "Platform/Bundle.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>

#ifndef QM_SOURCE_RESOURCES
#define QM_SOURCE_RESOURCES ""
#endif

namespace platform {

namespace {

const QString kMainIdentifier = QStringLiteral("com.fernhollow.quillmere");
const QString kFrameworkIdentifier = QStringLiteral("com.fernhollow.tessarine");
const QString kIdentifierKey = QStringLiteral("CFBundleIdentifier");
const QString kErrorDomain = QStringLiteral("Bundle");

QString executableFile()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// The environment variable wins, then ../share/quillmere beside the executable's folder if it is a
// directory, then the path compiled in. For /usr/bin/app the second candidate is
// /usr/share/quillmere.
QString mainResourceRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLMERE_RESOURCES");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(QFileInfo(fromEnvironment).absoluteFilePath());
    const QString exe = executableFile();
    if (!exe.isEmpty()) {
        const QString installed = QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../share/quillmere"));
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return QDir::cleanPath(QStringLiteral(QM_SOURCE_RESOURCES));
}

// Passes dladdr the address of a function defined here, so the answer is whichever loaded object
// contains this code. Empty when the lookup fails or the file no longer exists.
QString libraryFile()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&libraryFile), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
}

// A relative path that cannot leave the folder it is joined to.
bool isContained(const QString &relative)
{
    if (relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return false;
    // Whole components are compared, so "a..b/c" passes and "a/../b" is refused although it would
    // stay inside. An empty path passes, which lets callers leave the subdirectory out.
    const QStringList parts = relative.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QString join(const QString &folder, const QString &sub)
{
    return sub.isEmpty() ? folder : folder + QLatin1Char('/') + sub;
}

QString withoutLeadingDot(const QString &type)
{
    return type.startsWith(QLatin1Char('.')) ? type.mid(1) : type;
}

}  // namespace

const Bundle &Bundle::main()
{
    // Built on the first call and kept for the life of the process, so a later change to the
    // environment variable has no effect.
    static const Bundle bundle(Kind::Main, mainResourceRoot());
    return bundle;
}

const Bundle &Bundle::framework()
{
    static const Bundle bundle(Kind::Framework, mainResourceRoot() + QStringLiteral("/Tessarine"));
    return bundle;
}

std::shared_ptr<const Bundle> Bundle::withPath(const QString &bundlePath)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<const Bundle>> cache;

    // The cache key is absolute and cleaned, so "/p/x/../Foo" and "/p/Foo" share one bundle.
    // Symbolic links are not resolved: two links to one folder give two bundles.
    const QString path = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    if (bundlePath.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    std::lock_guard lock(mutex);
    // operator[] inserts a null pointer for a new path, which is filled while the lock is still
    // held, so two threads asking at once get the same bundle. Entries are never dropped, so a
    // later edit of Info.plist is not picked up.
    auto &entry = cache[path];
    if (!entry)
        entry = std::make_shared<const Bundle>(path);
    return entry;
}

Bundle::Bundle(const QString &bundlePath) : Bundle(Kind::Plugin, bundlePath) {}

Bundle::Bundle(Kind kind, const QString &bundlePath)
    : m_bundlePath(QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath()))
{
    switch (kind) {
    case Kind::Main:
        m_resourcePath = m_bundlePath;
        m_executablePath = executableFile();
        loadInfo(m_bundlePath + QStringLiteral("/Info.plist"));
        // Runs after loadInfo(), because that replaces m_info as a whole. An identifier that is
        // present but not a string counts as empty and is overwritten too.
        if (identifier().isEmpty())
            m_info.insert(kIdentifierKey, kMainIdentifier);
        break;
    case Kind::Framework:
        m_resourcePath = m_bundlePath;
        m_executablePath = libraryFile();
        m_info = QVariantMap{{kIdentifierKey, kFrameworkIdentifier},
                             {QStringLiteral("CFBundleName"), QStringLiteral("Tessarine")},
                             {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.1")},
                             {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}};
        break;
    case Kind::Plugin: {
        const QString contents = m_bundlePath + QStringLiteral("/Contents");
        m_resourcePath = contents + QStringLiteral("/Resources");
        // The library is named after the folder without its last suffix: /p/My.Tool.bundle gives
        // /p/My.Tool.bundle/Contents/Linux/libMy.Tool.so.
        m_executablePath = contents + QStringLiteral("/Linux/lib") + QFileInfo(m_bundlePath).completeBaseName()
                           + QStringLiteral(".so");
        loadInfo(contents + QStringLiteral("/Info.plist"));
        break;
    }
    }
}

void Bundle::loadInfo(const QString &infoPath)
{
    // Regular files only: a FIFO there would block, a device never end.
    MaybeError failure;
    const std::optional<QByteArray> bytes = readFile(infoPath, &failure);
    if (!bytes) {
        m_infoError = failure.value_or(Error::fromErrno(EIO, infoPath));
        // A missing Info.plist is recorded in m_infoError but not logged; other read failures are
        // both. In either case m_info stays empty.
        if (m_infoError->code != ENOENT)
            warning(QStringLiteral("could not read bundle information %1").arg(m_infoError->description));
        return;
    }
    QString why;
    const std::optional<QVariant> value = plist::read(*bytes, nullptr, &why);
    if (value && value->typeId() == QMetaType::QVariantMap) {
        m_info = value->toMap();
        return;
    }
    if (value)
        why = QStringLiteral("not a dictionary");
    else if (why.isEmpty())
        why = QStringLiteral("not a property list");
    m_infoError = Error::make(kErrorDomain, 1, QStringLiteral("%1: damaged bundle information (%2)").arg(infoPath, why));
    warning(m_infoError->description);
}

QString Bundle::identifier() const
{
    const QVariant v = m_info.value(kIdentifierKey);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Each preferred language is followed by its bare form, then come the fixed fallbacks. With
// "pt-BR" and "en" preferred, the order is pt-BR, pt, en, English, Base; a repeated name keeps its
// first place.
QStringList Bundle::localizationSearchOrder()
{
    QStringList names;
    auto add = [&names](const QString &language) {
        if (language.isEmpty() || !isContained(language) || language.contains(QLatin1Char('/')))
            return;
        const QString name = language + QStringLiteral(".lproj");
        if (!names.contains(name))
            names.append(name);
    };
    for (const QString &language : UserDefaults::standard().preferredLanguages()) {
        add(language);
        add(language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0));
    }
    for (const char *fallback : {"en", "English", "Base"})
        add(QString::fromLatin1(fallback));
    return names;
}

QString Bundle::pathForResource(const QString &name, const QString &type, const QString &subdirectory) const
{
    const QString typePart = withoutLeadingDot(type);
    const QString file = typePart.isEmpty() ? name : name + QLatin1Char('.') + typePart;
    if (name.isEmpty() || !isContained(file) || !isContained(subdirectory))
        return {};
    // The unlocalized folder comes first, so a file there hides translated ones of the same name.
    // A folder without the file just passes the search on to the next language.
    QStringList folders{join(m_resourcePath, subdirectory)};
    for (const QString &lproj : localizationSearchOrder())
        folders.append(join(m_resourcePath + QLatin1Char('/') + lproj, subdirectory));
    for (const QString &folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + file;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QStringList Bundle::pathsForResourcesOfType(const QString &type, const QString &subdirectory) const
{
    if (!isContained(subdirectory))
        return {};
    const QString typePart = withoutLeadingDot(type);
    const QStringList filters =
        typePart.isEmpty() ? QStringList() : QStringList{QStringLiteral("*.") + typePart};
    // Names already collected are skipped, so the earlier folder wins, as in pathForResource().
    auto list = [&](const QString &folder, bool skipLocalized, QStringList &names, QStringList &paths) {
        const QStringList entries = QDir(folder).entryList(
            filters, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString &entry : entries) {
            if (skipLocalized && entry.endsWith(QLatin1String(".lproj")))
                continue;
            if (names.contains(entry))
                continue;
            names.append(entry);
            paths.append(folder + QLatin1Char('/') + entry);
        }
    };
    QStringList names;
    QStringList paths;
    // The .lproj folders sit directly in the resource folder, so they need leaving out only when
    // no subdirectory is given.
    list(join(m_resourcePath, subdirectory), subdirectory.isEmpty(), names, paths);
    for (const QString &lproj : localizationSearchOrder()) {
        const QString folder = join(m_resourcePath + QLatin1Char('/') + lproj, subdirectory);
        if (QFileInfo(folder).isDir()) {
            list(folder, false, names, paths);
            // Only the first language folder that exists contributes; later languages do not fill
            // in names it lacks, unlike in pathForResource().
            break;
        }
    }
    return paths;
}

// Null means the file could not be read, an empty map that it could not be parsed as a dictionary.
// Both results are cached, so a table that appears later is not noticed. The lock is held while
// reading, so concurrent callers parse a file once.
std::shared_ptr<const QVariantMap> Bundle::stringsTable(const QString &path) const
{
    std::lock_guard lock(m_tablesMutex);
    if (auto it = m_tables.constFind(path); it != m_tables.constEnd())
        return *it;
    std::shared_ptr<const QVariantMap> table;
    MaybeError failure;
    const std::optional<QByteArray> bytes = readFile(path, &failure);
    if (!bytes && failure && failure->code != ENOENT)
        warning(QStringLiteral("could not read strings table %1").arg(failure->description));
    if (bytes) {
        QString why;
        const std::optional<QVariant> value = plist::read(*bytes, nullptr, &why);
        if (value && value->typeId() == QMetaType::QVariantMap) {
            table = std::make_shared<const QVariantMap>(value->toMap());
        } else {
            // Reported once; the table then counts as empty.
            warning(QStringLiteral("could not read strings table %1: %2")
                        .arg(path, value ? QStringLiteral("not a dictionary")
                                         : (why.isEmpty() ? QStringLiteral("not a property list") : why)));
            table = std::make_shared<const QVariantMap>();
        }
    }
    m_tables.insert(path, table);
    return table;
}

namespace {
std::atomic<bool> g_answerKeys{false};
}  // namespace

void Bundle::setLocalizedStringsAnswerKeys(bool answerKeys)
{
    g_answerKeys = answerKeys;
}

QString Bundle::localizedString(const QString &key, const QString &value, const QString &table) const
{
    const QString tableName = table.isEmpty() ? QStringLiteral("Localizable") : table;
    // Tested after the default name is filled in. The one exempt table is still looked up normally
    // while keys are being answered.
    if (g_answerKeys && tableName != QStringLiteral("WebSafeFonts"))
        return key;
    if (isContained(tableName) && !tableName.contains(QLatin1Char('/'))) {
        for (const QString &lproj : localizationSearchOrder()) {
            const auto strings =
                stringsTable(m_resourcePath + QLatin1Char('/') + lproj + QLatin1Char('/') + tableName + QStringLiteral(".strings"));
            if (!strings)
                continue;
            const QVariant text = strings->value(key);
            // A key missing from one language's table, or holding something other than a string,
            // moves the search to the next language. A translation that is an empty string is
            // returned as it is.
            if (text.typeId() == QMetaType::QString)
                return text.toString();
        }
    }
    return value.isEmpty() ? key : value;
}

}  // namespace platform
