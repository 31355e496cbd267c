/*
 * Holds the name, number and none flag of blog categories, and converts categories, tags and
 * ordered sets to and from their stored forms. A rename is first checked for a clash, then stored
 * under the lock, and only then announced to observers. Comparing, hashing and encoding work on a
 * snapshot taken under one lock, so they never mix fields from before and after a change. The lock
 * is not recursive, so no method may call a locking accessor of the same category while holding
 * it. The registerArchiving() functions tell the class registry how to rebuild each type from an
 * archive.
 */
#include "QMBlogCategory.h"

#include "QMBlogPlugin.h"

#include "QMStringUtilities.h"

#include "Platform/Log.h"

namespace {

// Keys of the dictionary form only. The archive stores the none flag under "categoryIsNone" and
// the property list uses "Name" and "ID", so the three forms cannot read each other's data.
const QString kDictionaryName = QStringLiteral("categoryName");
const QString kDictionaryID = QStringLiteral("categoryID");
const QString kDictionaryNone = QStringLiteral("categoryNone");

}  // namespace

// ---- QMBlogCategory ----------------------------------------------------------------------

QMBlogCategory::QMBlogCategory(QMBlogPlugin *plugin) : m_plugin(plugin) {}

QMBlogCategory::QMBlogCategory(platform::KeyedUnarchiver &coder)
{
    // These keys and types must stay in step with encodeWithCoder().
    m_name = coder.decodeString(QStringLiteral("categoryName"));
    m_id = qint32(coder.decodeInt(QStringLiteral("categoryID")));
    m_isNone = coder.decodeBool(QStringLiteral("categoryIsNone"));
}

QMBlogCategoryPtr QMBlogCategory::categoryWithName(const QString &name, QMBlogPlugin *plugin)
{
    auto category = std::make_shared<QMBlogCategory>(plugin);
    // Goes through the validating setter and ignores its result: if the plug-in already has the
    // name, the new category keeps an empty name and isValid() is false.
    category->setCategoryName(name);
    return category;
}

QMBlogCategoryPtr QMBlogCategory::noneCategoryWithBlogPlugin(QMBlogPlugin *plugin)
{
    auto category = std::make_shared<QMBlogCategory>(plugin);
    // Written directly, so the localized name is not checked against the plug-in's categories.
    category->m_name = QMBlogPlugin::localized(QStringLiteral("NoneCategoryName"));
    category->m_isNone = true;
    return category;
}

QString QMBlogCategory::categoryName() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

// Locks each of the other categories in turn through categoryName(), so it is called without
// holding m_lock; otherwise two categories checked at the same time could wait for each other.
bool QMBlogCategory::clashes(const QString &name, const QList<QMBlogCategoryPtr> &others, platform::Error *error) const
{
    for (const QMBlogCategoryPtr &other : others) {
        // Skipping itself lets a category change only its letter case, such as "news" to "News".
        if (other.get() == this || other->categoryName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        platform::setError(error, platform::Error::make(kErrorDomain, kNameClashErrorCode, QString()));
        return true;
    }
    return false;
}

bool QMBlogCategory::validateCategoryName(const QString &name, platform::Error *error) const
{
    // Reached for decoded categories that have not been given a plug-in: there is nothing to
    // compare with, so the name is accepted.
    if (!m_plugin) {
        platform::log(QStringLiteral("blogPlugin == nil?"));
        return true;
    }
    return !clashes(name, m_plugin->categories(), error);
}

bool QMBlogCategory::setCategoryName(const QString &name, platform::Error *error)
{
    // Runs before the lock is taken, because the check may lock other categories.
    if (!validateCategoryName(name, error))
        return false;
    {
        std::lock_guard lock(m_lock);
        // An unchanged name counts as success but is not announced. The comparison is exact, so a
        // change of letter case does reach observers.
        if (m_name == name)
            return true;
        m_name = name;
    }
    // Emitted after the lock is released, so that a directly connected observer can call
    // categoryName() without a deadlock.
    emit categoryNameChanged(this);
    return true;
}

bool QMBlogCategory::setCategoryName(const QString &name, const QList<QMBlogCategoryPtr> &others, platform::Error *error)
{
    if (clashes(name, others, error))
        return false;
    // Unlike the other overload, this one stores the name without emitting categoryNameChanged.
    std::lock_guard lock(m_lock);
    m_name = name;
    return true;
}

qint32 QMBlogCategory::categoryID() const
{
    std::lock_guard lock(m_lock);
    return m_id;
}

void QMBlogCategory::setCategoryID(qint32 categoryID)
{
    std::lock_guard lock(m_lock);
    m_id = categoryID;
}

bool QMBlogCategory::isNone() const
{
    std::lock_guard lock(m_lock);
    return m_isNone;
}

void QMBlogCategory::setIsNone(bool none)
{
    std::lock_guard lock(m_lock);
    m_isNone = none;
}

// Copies the three fields under a single lock; separate accessor calls could catch a change
// between them.
QMBlogCategoryValue QMBlogCategory::value() const
{
    std::lock_guard lock(m_lock);
    return {m_name, m_id, m_isNone};
}

QString QMBlogCategory::categoryFilenameBasename() const
{
    return QStringLiteral("category-%1").arg(QMStringUtilities::stringEscapedForLowercaseFilename(categoryName()));
}

bool QMBlogCategory::isEqual(const QMBlogCategory &other) const
{
    // The snapshots are taken one after the other, so two locks are never held together and
    // comparing a category with itself does not deadlock.
    const QMBlogCategoryValue mine = value();
    const QMBlogCategoryValue theirs = other.value();
    return mine.name.compare(theirs.name, Qt::CaseInsensitive) == 0 && mine.categoryID == theirs.categoryID
        && mine.isNone == theirs.isNone;
}

size_t QMBlogCategory::hash() const
{
    const QMBlogCategoryValue mine = value();
    // The name is lowercased to agree with isEqual(): "News" and "news", both with ID 3, hash to
    // qHash("news") + 3. Hashing the name as written would break lookups of equal categories.
    return qHash(mine.name.toLower()) + size_t(mine.categoryID) + (mine.isNone ? 1 : 0);
}

void QMBlogCategory::addCategoryObserver(QObject *observer, const std::function<void(QMBlogCategory *)> &renamed)
{
    // A second call for the same observer does nothing, even with a different callback.
    if (!observer || m_observers.contains(observer))
        return;
    m_observers.insert(observer);
    // With the observer as context object, Qt drops the connection when the observer is destroyed.
    connect(this, &QMBlogCategory::categoryNameChanged, observer, renamed);
}

QVariantMap QMBlogCategory::dictionaryForEncoding() const
{
    const QMBlogCategoryValue mine = value();
    return {{kDictionaryName, mine.name}, {kDictionaryID, qint64(mine.categoryID)}, {kDictionaryNone, mine.isNone}};
}

QMBlogCategoryPtr QMBlogCategory::categoryWithDictionary(const QVariantMap &dictionary, QMBlogPlugin *plugin,
                                                         const QList<QMBlogCategoryPtr> &others)
{
    auto category = std::make_shared<QMBlogCategory>(plugin);
    // A name already used in `others` is refused and stays empty, but the category is still
    // returned with its ID and flag.
    category->setCategoryName(dictionary.value(kDictionaryName).toString(), others);
    // The fields can be set without the lock because no other thread has this object yet.
    category->m_id = qint32(dictionary.value(kDictionaryID).toLongLong());
    category->m_isNone = QMBlogPlugin::flagValue(dictionary.value(kDictionaryNone));
    return category;
}

std::optional<QVariantMap> QMBlogCategory::propertyList() const
{
    const QMBlogCategoryValue mine = value();
    // Callers must expect no value here and leave the category out of the list they build.
    if (mine.isNone)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("Name"), mine.name}, {QStringLiteral("ID"), qint64(mine.categoryID)}};
}

QMBlogCategoryPtr QMBlogCategory::createFromDictionary(const QVariantMap &dictionary, QMBlogPlugin *plugin,
                                                       const QList<QMBlogCategoryPtr> &others)
{
    auto category = std::make_shared<QMBlogCategory>(plugin);
    category->setCategoryName(dictionary.value(QStringLiteral("Name")).toString(), others);
    // A missing key yields an invalid QVariant, which converts to 0. The none flag is not read and
    // keeps its default of false.
    category->m_id = qint32(dictionary.value(QStringLiteral("ID")).toLongLong());
    return category;
}

void QMBlogCategory::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Encodes from the snapshot, so a rename during a save cannot pair a new name with older
    // fields.
    const QMBlogCategoryValue mine = value();
    coder.encodeString(mine.name, QStringLiteral("categoryName"));
    coder.encodeInt(mine.categoryID, QStringLiteral("categoryID"));
    coder.encodeBool(mine.isNone, QStringLiteral("categoryIsNone"));
}

void QMBlogCategory::registerArchiving()
{
    static std::once_flag once;
    // Makes repeated calls harmless, also from several threads: the class is registered once.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMBlogCategory>(coder);
            });
    });
}

// ---- QMBlogTag ---------------------------------------------------------------------------

QMBlogTag::QMBlogTag(platform::KeyedUnarchiver &coder)
{
    // Archives without the "tagName" key hold the name as an unkeyed object, which is read
    // instead.
    m_name = coder.containsValueForKey(QStringLiteral("tagName")) ? coder.decodeString(QStringLiteral("tagName"))
                                                                   : coder.decodeObject().toString();
}

QMBlogTag QMBlogTag::tagWithDictionary(const QVariantMap &dictionary)
{
    return QMBlogTag(dictionary.value(QStringLiteral("tagName")).toString());
}

void QMBlogTag::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeString(m_name, QStringLiteral("tagName"));
}

void QMBlogTag::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMBlogTag>(coder);
            });
    });
}

// ---- QMOrderedSet ------------------------------------------------------------------------

QMOrderedSet::QMOrderedSet(platform::KeyedUnarchiver &coder)
{
    // Nothing of the blog stores ordered sets; the members are restored all the same.
    const QVariant stored = coder.containsValueForKey(QStringLiteral("array")) ? coder.decodeObject(QStringLiteral("array"))
                                                                                : QVariant();
    // Adding one by one applies the duplicate check to stored data too. Without the "array" key
    // the QVariant is invalid, its list is empty and so is the set.
    for (const QVariant &member : stored.toList())
        addObject(member);
}

void QMOrderedSet::addObject(const QVariant &object)
{
    // A linear search, so filling a set of n members takes on the order of n² comparisons.
    if (!m_array.contains(object))
        m_array.append(object);
}

void QMOrderedSet::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(QVariant(m_array), QStringLiteral("array"));
}

void QMOrderedSet::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMOrderedSet>(coder);
            });
    });
}
