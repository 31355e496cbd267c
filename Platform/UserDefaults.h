#pragma once
// User defaults: a registration domain, the application's persistent domain and the
// global domain, searched in the order application, global, registration.
//
// Every persistent domain is an XML property list "<domain name>.plist" in one folder;
// for the standard instance that folder is $XDG_CONFIG_HOME/Quillmere/, so the
// application's domain is "com.fernhollow.quillmere.plist" and the global domain
// (shared by all programs of the maker) is "GlobalPreferences.plist".
//
// The application domain always exists (possibly empty). The global domain answers
// "AppleLanguages" even when its file lacks it: then the list is made from the
// system's UI languages, each cut to its language part, in order, without duplicates.
//
// Saving: a change schedules a write one second later on the object's thread (when
// that thread runs an event loop); pending changes are also written by synchronize(),
// when the application quits (standard instance) and when an instance is destroyed. Writes are atomic. A domain file that
// is not a property-list dictionary is moved aside to "<file>.damaged" (never
// overwritten) and the domain starts empty; one that cannot be read at all is left
// alone and never replaced (synchronize() answers false while it is there).
//
// All methods may be called from any thread. changed() is emitted on the thread that
// made the change, after the lock is released.

#include "Platform/Export.h"
#include <QObject>
#include <QReadWriteLock>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

class QTimer;

namespace platform {

class TESSARINE_EXPORT UserDefaults : public QObject {
    Q_OBJECT
public:
    // The process-wide instance over $XDG_CONFIG_HOME/Quillmere/.
    static UserDefaults &standard();

    // An instance whose application domain is stored at `applicationDomainPath`; the
    // other domains are files beside it.
    explicit UserDefaults(const QString &applicationDomainPath, QObject *parent = nullptr);
    ~UserDefaults() override;

    static QString applicationDomainName();  // "com.fernhollow.quillmere"
    static QString globalDomainName();       // "GlobalPreferences"
    // "de-DE" -> "de", in order, without duplicates; "C" and "POSIX" read as "en".
    static QStringList languagesFromLocaleNames(const QStringList &uiLanguages);

    QString applicationDomainPath() const;

    // Merges into the registration domain; values that are not property-list
    // values are refused with a warning.
    void registerDefaults(const QVariantMap &defaults);

    // Invalid when no domain has the key.
    QVariant objectForKey(const QString &key) const;
    // A string, or a number's text.
    std::optional<QString> stringForKey(const QString &key) const;
    // Numbers are true when not zero; strings "YES"/"true" (any case) or a non-zero
    // number are true; anything else is false.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    std::optional<QVariantList> arrayForKey(const QString &key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString &key) const;
    std::optional<QByteArray> dataForKey(const QString &key) const;
    // "AppleLanguages" as strings.
    QStringList preferredLanguages() const;

    // Sets `key` in the application domain; an invalid value removes it. Answers
    // false (and logs a warning) when the value is not a property-list value.
    bool setObject(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);

    // No value when the domain does not exist. `name` is a single file-name component.
    std::optional<QVariantMap> persistentDomain(const QString &name) const;
    bool setPersistentDomain(const QVariantMap &domain, const QString &name);
    void removePersistentDomain(const QString &name);

    // Writes every domain with pending changes. False (with a warning naming the
    // file) when one could not be written; its changes stay pending.
    bool synchronize();

signals:
    // The effective value of `key` changed (set, remove, register, domain replaced).
    void changed(const QString &key);

private:
    struct Domain {
        QString path;
        QVariantMap values;
        bool exists = false;
        bool dirty = false;
        bool unreadable = false;  // a file is there that could not be read: never replaced
    };

    Domain *domainLocked(const QString &name) const;  // write lock held
    Domain loadDomain(const QString &name) const;
    QVariant lookupLocked(const QString &key) const;   // any lock held
    // Runs `change` and answers which of `keys` now have another effective value; write lock held.
    QStringList changeLocked(const QStringList &keys, const std::function<void()> &change);
    QVariantMap globalValuesLocked() const;
    void scheduleSave();

    QString m_folder;
    QString m_applicationPath;
    QStringList m_derivedLanguages;
    mutable QReadWriteLock m_lock;
    std::mutex m_saveMutex;  // one writer at a time, so files never go back in time
    mutable std::map<QString, Domain> m_domains;
    QVariantMap m_registration;
    QTimer *m_saveTimer = nullptr;
};

}  // namespace platform
