/*
 * Answers key lookups from in-memory maps of property-list values and writes changed maps back to
 * their files later. A new value is normalized and validated first, then applied under the write
 * lock while the effective value is compared before and after; signals follow once the lock is
 * released, and changes to persistent domains also schedule a save. The typed getters fetch
 * through one lookup and convert on the way out, so the stored value keeps its own type. Where
 * both locks are needed, the save mutex is taken before the read-write lock, and files are written
 * with only the mutex held.
 */
#include "Platform/UserDefaults.h"
#include "Platform/Variant.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>

namespace platform {

namespace {

// Starting a running timer begins its wait again, so a burst of changes a few hundred milliseconds
// apart ends in one write, a second after the last of them.
constexpr int kSaveDelayMs = 1000;
const QString kAppleLanguages = QStringLiteral("AppleLanguages");

// Callers pass ints, floats and string lists; stored values use the property-list
// types only, so a value reads back with the same type after a restart.
QVariant normalized(const QVariant &value)
{
    // One type per kind of number lets setObject() compare types as well as contents: without it,
    // an int 5 set over a stored qint64 5 would count as a change.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULongLong:
        // Too large for qint64: leave it for validation to refuse.
        return value.toULongLong() > quint64(std::numeric_limits<qint64>::max()) ? value
                                                                                  : QVariant(value.toLongLong());
    // Widening is exact, so 0.1f is kept as 0.10000000149011612 and not as 0.1.
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &s : value.toStringList())
            list.append(s);
        return list;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        // Containers are normalized at every depth, so a map holding a list of ints comes out with
        // qint64 items.
        for (QVariant &item : list)
            item = normalized(item);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalized(it.value());
        return map;
    }
    // Other types pass unchanged, including ones a property list cannot hold; plist::validate()
    // judges those in the callers.
    default:
        return value;
    }
}

// The number at the start of `text` (after blanks), as the platform's string
// conversions read it; 0 when there is none.
double leadingNumber(const QString &text)
{
    // Takes an optional sign, then digits and points, and stops at the first other character: "
    // -12.5px" gives -12.5, and "1e3" gives 1 because the e ends the scan. A lone sign or an empty
    // text fails the conversion and gives 0.
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('+') || t[end] == QLatin1Char('-')))
        ++end;
    while (end < t.size() && (t[end].isDigit() || t[end] == QLatin1Char('.')))
        ++end;
    bool ok = false;
    const double d = t.left(end).toDouble(&ok);
    return ok ? d : 0.0;
}

// A real as an integer: NaN gives 0, values beyond the range its nearest end.
qint64 integerFromReal(double value)
{
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
        return 0;
    // The bound is 2^63, which a double holds exactly; the largest qint64, 2^63 - 1, has no exact
    // double. Hence >= here, but < below, where -2^63 itself still fits.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    return qint64(value);
}

}  // namespace

// The application object should exist before the first call, because the move to its thread and
// the quit hook are set up only then.
UserDefaults &UserDefaults::standard()
{
    static UserDefaults *instance = nullptr;
    static std::once_flag once;
    // Threads that arrive together wait here until one of them has built the instance, so none
    // returns a null reference.
    std::call_once(once, [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/Quillmere/");
        instance = new UserDefaults(folder + applicationDomainName() + QStringLiteral(".plist"));
        // Lives for the whole process; its timer and quit hook belong to the main thread.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // An object can be moved only from the thread it lives in, which holds because it was
            // created on this thread just above. The timer is its child and moves with it.
            if (instance->thread() != app->thread())
                instance->moveToThread(app->thread());
            // Direct, so the save is done before aboutToQuit returns; a queued call might never be
            // delivered once the event loop has ended.
            QObject::connect(app, &QCoreApplication::aboutToQuit, instance, [] { instance->synchronize(); },
                             Qt::DirectConnection);
        }
    });
    return *instance;
}

// The two paths are set before the body runs because loadDomain() builds file names from them.
UserDefaults::UserDefaults(const QString &applicationDomainPath, QObject *parent)
    : QObject(parent),
      m_folder(QFileInfo(applicationDomainPath).absolutePath()),
      m_applicationPath(QFileInfo(applicationDomainPath).absoluteFilePath()),
      m_derivedLanguages(languagesFromLocaleNames(QLocale::system().uiLanguages())),
      m_saveTimer(new QTimer(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(kSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { synchronize(); });

    // The lookups and setters fetch these two domains with at(), which throws for a missing name,
    // so both must be in the map before the constructor ends. No lock is needed while no other
    // thread can know the object.
    Domain app = loadDomain(applicationDomainName());
    app.exists = true;  // the application's own domain is always there
    m_domains.emplace(applicationDomainName(), std::move(app));
    m_domains.emplace(globalDomainName(), loadDomain(globalDomainName()));
}

// The timer dies with the object, so changes still waiting for it have to be written here.
UserDefaults::~UserDefaults()
{
    synchronize();
}

QString UserDefaults::applicationDomainName() { return QStringLiteral("com.fernhollow.quillmere"); }

QString UserDefaults::globalDomainName() { return QStringLiteral("GlobalPreferences"); }

QStringList UserDefaults::languagesFromLocaleNames(const QStringList &uiLanguages)
{
    QStringList result;
    for (const QString &name : uiLanguages) {
        // Both separators are cut, so "pt-BR" and "pt_BR" each give "pt". The first mention
        // decides the place: "de-DE", "en-US", "C", "de" gives "de", "en", as "C" becomes "en"
        // before the duplicate check.
        QString language = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).trimmed();
        if (language == QLatin1String("C") || language == QLatin1String("POSIX"))
            language = QStringLiteral("en");
        if (!language.isEmpty() && !result.contains(language))
            result.append(language);
    }
    return result;
}

QString UserDefaults::applicationDomainPath() const { return m_applicationPath; }

// Reads one domain without touching m_domains. A missing file gives an empty domain that does not
// exist, an unreadable one is flagged so that saving spares it, and a damaged one is renamed.
UserDefaults::Domain UserDefaults::loadDomain(const QString &name) const
{
    Domain domain;
    // The application's file may have any name, so its path is kept as given; the other domains
    // are named after themselves in the same folder.
    domain.path = name == applicationDomainName() ? m_applicationPath
                                                  : m_folder + QLatin1Char('/') + name + QStringLiteral(".plist");
    // Regular files only: a FIFO there would block, a device never end.
    MaybeError failure;
    const std::optional<QByteArray> bytes = readFile(domain.path, &failure);
    if (!bytes) {
        if (failure && failure->code == ENOENT)
            return domain;
        // Unreadable (permissions, I/O): leave the file alone; saving will report it.
        warning(QStringLiteral("could not read user defaults at %1").arg(failure ? failure->description : domain.path));
        domain.unreadable = true;
        return domain;
    }
    QString errorText;
    const std::optional<QVariant> value = plist::read(*bytes, nullptr, &errorText);
    if (value && value->typeId() == QMetaType::QVariantMap) {
        domain.values = value->toMap();
        domain.exists = true;
        return domain;
    }
    // Damaged or not a dictionary: keep the file for the user and start empty.
    QString aside = domain.path + QStringLiteral(".damaged");
    // Takes the first free name: with ".damaged" and ".damaged-2" present, the file becomes
    // ".damaged-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = domain.path + QStringLiteral(".damaged-%1").arg(n);
    const QString why = value ? QStringLiteral("not a dictionary")
                              : (errorText.isEmpty() ? QStringLiteral("not a property list") : errorText);
    if (QFile::rename(domain.path, aside))
        warning(QStringLiteral("user defaults at %1 are damaged (%2); moved to %3").arg(domain.path, why, aside));
    else
        warning(QStringLiteral("user defaults at %1 are damaged (%2)").arg(domain.path, why));
    return domain;
}

// Inserts into the map even though it is const, which is why a read lock is not enough. The
// pointer stays good when further domains are added, since std::map does not move its elements,
// but use it only while the lock is held.
UserDefaults::Domain *UserDefaults::domainLocked(const QString &name) const
{
    auto it = m_domains.find(name);
    // The result is kept even when there is no file, so a domain is read from disk once per
    // instance and later edits to the file by others are not noticed.
    if (it == m_domains.end())
        it = m_domains.emplace(name, loadDomain(name)).first;
    return &it->second;
}

QVariantMap UserDefaults::globalValuesLocked() const
{
    QVariantMap values = m_domains.at(globalDomainName()).values;
    // The derived list goes into this copy only; the domain keeps what its file held, so a save
    // does not write the list by itself.
    if (!values.contains(kAppleLanguages)) {
        QVariantList languages;
        for (const QString &l : m_derivedLanguages)
            languages.append(l);
        values.insert(kAppleLanguages, languages);
    }
    return values;
}

QVariant UserDefaults::lookupLocked(const QString &key) const
{
    const Domain &app = m_domains.at(applicationDomainName());
    // Presence decides, not the value: a stored false, 0 or empty string still hides the domains
    // below.
    if (auto it = app.values.constFind(key); it != app.values.constEnd())
        return *it;
    const Domain &global = m_domains.at(globalDomainName());
    if (auto it = global.values.constFind(key); it != global.values.constEnd())
        return *it;
    // Reached only when neither persistent domain has the key. The derived list thus ranks above
    // the registration domain, and a registered "AppleLanguages" is never the effective value.
    if (key == kAppleLanguages)
        return globalValuesLocked().value(key);
    return m_registration.value(key);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QStringList changedKeys;
    {
        QWriteLocker lock(&m_lock);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            const QVariant value = normalized(it.value());
            // A refused value skips only its own key; the rest are still registered.
            if (const auto why = plist::validate(value)) {
                warning(QStringLiteral("refused to register default \"%1\": %2").arg(it.key(), *why));
                continue;
            }
            // Compares effective values, not registered ones: with 3 stored in the application
            // domain, registering 5 for the same key changes nothing a reader sees, so no signal
            // is due.
            const QVariant before = lookupLocked(it.key());
            m_registration.insert(it.key(), value);
            if (lookupLocked(it.key()) != before)
                changedKeys.append(it.key());
        }
    }
    // Slots may call back into this object, and the lock is not recursive, so emitting while
    // holding it could deadlock. Nothing is scheduled, as registrations are not saved.
    for (const QString &key : changedKeys)
        emit changed(key);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    // The typed getters rely on this lock and take none of their own. The value returned is a
    // copy, so it outlives the lock.
    QReadLocker lock(&m_lock);
    return lookupLocked(key);
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Has to come before the number test, which also accepts booleans and would give "true" or
    // "false" as the text.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (variant::isNumber(v))
        return v.toString();
    return std::nullopt;
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Compared as a real, so 0.4 is true; an integer conversion would lose it.
    if (variant::isNumber(v))
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // "NO", "false" and an empty string have no leading number and come out false, while "0.5"
        // and "2 items" are true.
        return leadingNumber(s) != 0.0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // Reals take the clamping conversion: 2.7 gives 2 and 1e30 the largest qint64. Integers and
    // booleans are converted directly below, so large integers do not pass through a double.
    if (v.typeId() == QMetaType::Double)
        return integerFromReal(v.toDouble());
    if (variant::isNumber(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString)
        return integerFromReal(leadingNumber(v.toString()));
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (variant::isNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString)
        return leadingNumber(v.toString());
    return 0.0;
}

// Nothing is converted here or in the next two getters: a value of another type gives no value,
// which differs from a stored empty container.
std::optional<QVariantList> UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

QStringList UserDefaults::preferredLanguages() const
{
    QStringList result;
    // Uses the normal lookup, so a list in the application domain overrides the global and derived
    // ones. Items that are not strings are skipped, and a value that is not a list gives an empty
    // result.
    if (const auto list = arrayForKey(kAppleLanguages)) {
        for (const QVariant &v : *list)
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
                result.append(v.toString());
    }
    return result;
}

bool UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return true;
    }
    const QVariant stored = normalized(value);
    if (const auto why = plist::validate(stored)) {
        warning(QStringLiteral("refused to set user default \"%1\": %2").arg(key, why.value()));
        return false;
    }
    bool effective = false;
    {
        QWriteLocker lock(&m_lock);
        const QVariant before = lookupLocked(key);
        Domain &app = m_domains.at(applicationDomainName());
        auto it = app.values.find(key);
        // Equal value and equal type means nothing to save or announce. The type is checked
        // because QVariant finds 1 and 1.0 equal: replacing one with the other is stored and
        // saved, though it emits no signal.
        if (it != app.values.end() && *it == stored && it->typeId() == stored.typeId())
            return true;
        app.values.insert(key, stored);
        app.dirty = true;
        // Storing 5 over a registered default of 5 must be saved, since the default may change
        // later, but readers see no difference and no signal is sent.
        effective = lookupLocked(key) != before;
    }
    scheduleSave();
    if (effective)
        emit changed(key);
    return true;
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    bool effective = false;
    {
        QWriteLocker lock(&m_lock);
        Domain &app = m_domains.at(applicationDomainName());
        // Only the application domain is touched, so a key found only in the global or
        // registration domain is left as it is.
        if (!app.values.contains(key))
            return;
        const QVariant before = lookupLocked(key);
        app.values.remove(key);
        app.dirty = true;
        // Removal uncovers the next domain: with 3 stored and 5 registered, the effective value
        // becomes 5 and is announced; with 3 registered, it stays 3 and is not.
        effective = lookupLocked(key) != before;
    }
    scheduleSave();
    if (effective)
        emit changed(key);
}

std::optional<QVariantMap> UserDefaults::persistentDomain(const QString &name) const
{
    // The name becomes part of a path in the defaults folder, so it is checked before any file is
    // touched.
    if (!isSingleComponent(name))
        return std::nullopt;
    QWriteLocker lock(&m_lock);  // may load the domain
    // The global domain answers even without a file, because the derived languages are always part
    // of it.
    if (name == globalDomainName())
        return globalValuesLocked();
    const Domain *domain = domainLocked(name);
    return domain->exists ? std::optional(domain->values) : std::nullopt;
}

// `keys` must cover each key the change can affect, as others are not compared. `change` runs with
// the write lock held and must not call a method that takes the lock.
QStringList UserDefaults::changeLocked(const QStringList &keys, const std::function<void()> &change)
{
    QVariantList before;
    before.reserve(keys.size());
    for (const QString &key : keys)
        before.append(lookupLocked(key));
    change();
    QStringList changed;
    for (qsizetype i = 0; i < keys.size(); ++i)
        if (lookupLocked(keys[i]) != before[i])
            changed.append(keys[i]);
    return changed;
}

bool UserDefaults::setPersistentDomain(const QVariantMap &values, const QString &name)
{
    if (!isSingleComponent(name)) {
        warning(QStringLiteral("refused to set user defaults domain \"%1\": not a valid domain name").arg(name));
        return false;
    }
    const QVariant stored = normalized(values);
    // The map is judged as a whole: one unsuitable value refuses the call and leaves the domain as
    // it was.
    if (const auto why = plist::validate(stored)) {
        warning(QStringLiteral("refused to set user defaults domain \"%1\": %2").arg(name, why.value()));
        return false;
    }
    QStringList changedKeys;
    {
        QWriteLocker lock(&m_lock);
        Domain *domain = domainLocked(name);
        // The map is replaced, not merged, so old keys can vanish: going from a, b to b, c, all
        // three are compared. Duplicates are dropped so that b is announced at most once. For a
        // domain the lookup does not search, no key changes its effective value, but the save
        // still happens.
        QStringList keys = domain->values.keys() + values.keys();
        keys.removeDuplicates();
        changedKeys = changeLocked(keys, [&] {
            domain->values = stored.toMap();
            domain->exists = true;
            domain->dirty = true;
        });
    }
    scheduleSave();
    for (const QString &key : changedKeys)
        emit changed(key);
    return true;
}

void UserDefaults::removePersistentDomain(const QString &name)
{
    if (!isSingleComponent(name))
        return;
    QStringList changedKeys;
    {
        QWriteLocker lock(&m_lock);
        Domain *domain = domainLocked(name);
        // Nothing to remove, so no write is scheduled.
        if (!domain->exists && domain->values.isEmpty())
            return;
        const QStringList keys = domain->values.keys();
        changedKeys = changeLocked(keys, [&] {
            domain->values.clear();
            // The application domain stays in existence, so the next save writes an empty
            // dictionary; any other domain is marked as gone and its file is deleted then.
            domain->exists = name == applicationDomainName();
            domain->dirty = true;
        });
    }
    scheduleSave();
    for (const QString &key : changedKeys)
        emit changed(key);
}

bool UserDefaults::synchronize()
{
    // Copies are written outside the lock so readers never wait on the disk.
    struct Pending {
        QString name;
        QString path;
        QVariantMap values;
        bool exists;
        bool unreadable;
    };
    // Taken before m_lock, so never call this while holding m_lock. A caller that waited here
    // finds the flags as the previous save left them, with failed domains pending again.
    std::lock_guard saving(m_saveMutex);
    std::vector<Pending> pending;
    {
        QWriteLocker lock(&m_lock);
        for (auto &[name, domain] : m_domains) {
            if (!domain.dirty)
                continue;
            pending.push_back({name, domain.path, domain.values, domain.exists, domain.unreadable});
            // Cleared before the write, not after: a change made while the file is being written
            // sets it again and is picked up by the next save.
            domain.dirty = false;
        }
    }
    if (pending.empty())
        return true;

    bool ok = true;
    // A failure is recorded and the loop goes on, so one bad file does not keep the other domains
    // from being saved.
    for (const Pending &p : pending) {
        MaybeError error;
        // Existence is tested at save time, so once the unreadable file has been moved away the
        // domain can be written again.
        if (p.unreadable && QFileInfo::exists(p.path)) {
            // What it holds is unknown: writing would replace the user's settings with
            // only the ones changed since.
            error = Error::make(QStringLiteral("UserDefaults"), 1,
                                QStringLiteral("the file there could not be read, so it is not replaced"));
        } else if (!p.exists && p.values.isEmpty()) {
            // A file that is already gone counts as success.
            if (QFileInfo::exists(p.path) && !QFile::remove(p.path))
                error = Error::make(QStringLiteral("UserDefaults"), 1, QStringLiteral("could not remove the file"));
        } else if (!QDir().mkpath(QFileInfo(p.path).absolutePath())) {
            error = Error::make(QStringLiteral("UserDefaults"), 1, QStringLiteral("could not create its folder"));
        } else {
            error = plist::writeFile(p.path, p.values, plist::writableFormat(p.values));
        }
        QWriteLocker lock(&m_lock);
        // The lock was free during the write, so the domain is looked up again; at() is sure to
        // find it, as domains are never erased from the map.
        Domain &domain = m_domains.at(p.name);
        if (error) {
            warning(QStringLiteral("could not save user defaults to %1: %2").arg(p.path, error->description));
            ok = false;
            // Pending again for the next save; no timer is started here.
            domain.dirty = true;
        } else {
            domain.unreadable = false;  // whatever could not be read is gone; ours is there now
        }
    }
    return ok;
}

void UserDefaults::scheduleSave()
{
    // Without an event loop on the owning thread, synchronize() and the destructor save.
    if (!QAbstractEventDispatcher::instance(thread()))
        return;
    // A timer can be started only on the thread it lives in, so a change made elsewhere queues the
    // start to that thread.
    if (QThread::currentThread() == thread())
        m_saveTimer->start();
    else
        QMetaObject::invokeMethod(m_saveTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

}  // namespace platform
