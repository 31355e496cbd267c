#pragma once
// Categories and tags of a blog, and the ordered set of the blog's utilities.
//
// A category has a name unique within its blog regardless of letter case, the
// number posts refer to it by (0: not numbered yet) and the flag of the built-in
// none category. Its fields may be read from the saving thread while the editor
// renames it, so they are read and written under a lock. A tag is a name, equal
// to another tag of the same name (letter case counts).

#include "Platform/Error.h"
#include "Platform/KeyedArchive.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>

class QMBlogPlugin;
class QMBlogCategory;
using QMBlogCategoryPtr = std::shared_ptr<QMBlogCategory>;

// What an export or a save reads of a category.
struct QMBlogCategoryValue {
    QString name;
    qint32 categoryID = 0;
    bool isNone = false;
    bool operator==(const QMBlogCategoryValue &) const = default;
};

class QMBlogCategory : public QObject, public platform::Archivable {
    Q_OBJECT
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMBlogCategory");
    // The error domain and code of a name that clashes with another category's.
    static inline const QString kErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static constexpr int kNameClashErrorCode = 1024;

    explicit QMBlogCategory(QMBlogPlugin *plugin = nullptr);
    // Decoded categories have no plug-in until one is given.
    explicit QMBlogCategory(platform::KeyedUnarchiver &coder);

    static QMBlogCategoryPtr categoryWithName(const QString &name, QMBlogPlugin *plugin);
    static QMBlogCategoryPtr noneCategoryWithBlogPlugin(QMBlogPlugin *plugin);

    QString categoryName() const;
    // Validated against the plug-in's other categories; a clash keeps the old name.
    bool setCategoryName(const QString &name, platform::Error *error = nullptr);
    // The same against `others` (a blog being read: the categories read before it).
    bool setCategoryName(const QString &name, const QList<QMBlogCategoryPtr> &others, platform::Error *error = nullptr);
    // False, with the error of code 1024, when another category of the plug-in has
    // the name in any letter case. Without a plug-in: logs and accepts.
    bool validateCategoryName(const QString &name, platform::Error *error = nullptr) const;

    qint32 categoryID() const;
    void setCategoryID(qint32 categoryID);
    bool isNone() const;
    void setIsNone(bool none);
    QMBlogPlugin *blogPlugin() const { return m_plugin; }
    void setBlogPlugin(QMBlogPlugin *plugin) { m_plugin = plugin; }
    QMBlogCategoryValue value() const;

    bool isValid() const { return !categoryName().isEmpty(); }
    QString categoryFilenameBasename() const;
    // Names equal ignoring case, equal IDs and none flags.
    bool isEqual(const QMBlogCategory &other) const;
    size_t hash() const;

    // Tells `observer` of every rename; each observer is registered once.
    void addCategoryObserver(QObject *observer, const std::function<void(QMBlogCategory *)> &renamed);

    // {"categoryName", "categoryID", "categoryNone"} (older documents).
    QVariantMap dictionaryForEncoding() const;
    static QMBlogCategoryPtr categoryWithDictionary(const QVariantMap &dictionary, QMBlogPlugin *plugin,
                                                    const QList<QMBlogCategoryPtr> &others);
    // {"Name", "ID"}; none for the none category (the sandwich).
    std::optional<QVariantMap> propertyList() const;
    // Never the none category; "ID" missing gives 0.
    static QMBlogCategoryPtr createFromDictionary(const QVariantMap &dictionary, QMBlogPlugin *plugin,
                                                  const QList<QMBlogCategoryPtr> &others);

    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

signals:
    void categoryNameChanged(QMBlogCategory *category);

private:
    bool clashes(const QString &name, const QList<QMBlogCategoryPtr> &others, platform::Error *error) const;

    mutable std::mutex m_lock;
    QString m_name;
    qint32 m_id = 0;
    bool m_isNone = false;
    QMBlogPlugin *m_plugin = nullptr;
    QSet<QObject *> m_observers;
};

class QMBlogTag : public platform::Archivable {
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMBlogTag");

    QMBlogTag() = default;
    explicit QMBlogTag(const QString &name) : m_name(name) {}
    explicit QMBlogTag(platform::KeyedUnarchiver &coder);
    static QMBlogTag tagWithName(const QString &name) { return QMBlogTag(name); }
    static QMBlogTag tagWithDictionary(const QVariantMap &dictionary);

    QString tagName() const { return m_name; }
    void setTagName(const QString &name) { m_name = name; }
    QVariantMap dictionaryForEncoding() const { return {{QStringLiteral("tagName"), m_name}}; }

    bool operator==(const QMBlogTag &other) const { return m_name == other.m_name; }
    bool operator<(const QMBlogTag &other) const { return m_name < other.m_name; }

    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

private:
    QString m_name;
};

inline size_t qHash(const QMBlogTag &tag, size_t seed = 0)
{
    return qHash(tag.tagName(), seed);
}

// Members in the order they were added, each once.
class QMOrderedSet : public platform::Archivable {
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMOrderedSet");

    QMOrderedSet() = default;
    explicit QMOrderedSet(platform::KeyedUnarchiver &coder);

    // Adds at the end unless an equal member is there.
    void addObject(const QVariant &object);
    QVariantList array() const { return m_array; }
    bool containsObject(const QVariant &object) const { return m_array.contains(object); }
    qsizetype count() const { return m_array.size(); }

    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

private:
    QVariantList m_array;
};

namespace QMBlogArray {
// The elements in order, each only at its first occurrence.
template <class T>
QList<T> arrayWithoutDuplicateElements(const QList<T> &list)
{
    QList<T> result;
    result.reserve(list.size());
    for (const T &element : list)
        if (!result.contains(element))
            result.append(element);
    return result;
}
}  // namespace QMBlogArray
