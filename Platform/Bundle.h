#pragma once
// Bundles: an identifier, an Info dictionary and a folder of resources, some of them
// per language in "<lang>.lproj" folders.
//
// - The main bundle is the program's resource folder: $QUILLMERE_RESOURCES when set,
//   else "<folder of the executable>/../share/quillmere" when it exists, else the
//   source tree's "Resources" folder. Its Info dictionary is "Info.plist" there.
// - The framework bundle (Tessarine) keeps its resources in the "Tessarine" folder of
//   the main resource folder; its Info dictionary is built in.
// - A plug-in bundle is "<Name>.qmplugin/Contents/Info.plist" with its resources in
//   "Contents/Resources/" and its library at "Contents/Linux/lib<Name>.so".
//
// Localized lookups try the preferred languages ("AppleLanguages" of the standard
// user defaults), then "en", "English" and "Base". Strings tables are XML
// property-list dictionaries "<Table>.strings" in "<lang>.lproj"; a key missing from
// one language's table is looked up in the next.
//
// Bundles are immutable after construction except for their cache of strings tables;
// every method may be called from any thread.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class TESSARINE_EXPORT Bundle {
public:
    static const Bundle &main();
    static const Bundle &framework();
    // The bundle at `bundlePath`, made once per path and shared; none when no folder
    // is there.
    static std::shared_ptr<const Bundle> withPath(const QString &bundlePath);

    // A plug-in bundle in the package layout. A missing or damaged Info.plist leaves
    // the Info dictionary empty and is reported by infoError().
    explicit Bundle(const QString &bundlePath);
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    QString identifier() const;  // "CFBundleIdentifier"; empty when missing
    QVariantMap infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString &key) const { return m_info.value(key); }
    MaybeError infoError() const { return m_infoError; }

    QString bundlePath() const { return m_bundlePath; }
    QString resourcePath() const { return m_resourcePath; }
    QString executablePath() const { return m_executablePath; }

    // The resource file "<name>.<type>" (or `name` alone when `type` is empty) in the
    // resource folder's `subdirectory`, else in a localized folder; empty when none.
    QString pathForResource(const QString &name, const QString &type, const QString &subdirectory = {}) const;
    // Files ending in ".<type>" (all files when `type` is empty), sorted by name:
    // the non-localized ones, then those of the first localized folder that exists.
    QStringList pathsForResourcesOfType(const QString &type, const QString &subdirectory = {}) const;

    // The text of `key` in the table; when no language has it, `value` when not
    // empty, else the key itself.
    QString localizedString(const QString &key, const QString &value = {},
                            const QString &table = QStringLiteral("Localizable")) const;
    // For tests: every text lookup answers its key, except the "WebSafeFonts"
    // table, which is data rather than text.
    static void setLocalizedStringsAnswerKeys(bool answerKeys);

    // The "<lang>.lproj" names searched, best first.
    static QStringList localizationSearchOrder();

private:
    enum class Kind { Main, Framework, Plugin };
    Bundle(Kind kind, const QString &bundlePath);
    void loadInfo(const QString &infoPath);
    std::shared_ptr<const QVariantMap> stringsTable(const QString &path) const;

    QString m_bundlePath;
    QString m_resourcePath;
    QString m_executablePath;
    QVariantMap m_info;
    MaybeError m_infoError;

    mutable std::mutex m_tablesMutex;
    mutable QHash<QString, std::shared_ptr<const QVariantMap>> m_tables;  // by file path; null = none there
};

}  // namespace platform
