/*
 * Holds a page's text as a paged styled string, an HTML package or neither, and reads, writes,
 * compares and copies it in whichever form is present. The one shared state is a pair of pointers
 * guarded by a mutex; code that changes the pair assigns both members together, so at most one is
 * set. Methods take a snapshot through field() and work on it unlocked, the shared pointers
 * keeping the held object alive. Reading the styled string goes through attributedString(), which
 * throws when there is none.
 */
#include "QMStyledText.h"

#include "FHThawFactory.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

namespace {

// thawFromPath() picks the form by these strings, so changing one would stop files already frozen
// under it from being thawed here.
const QString kAttributedStringExtension = QStringLiteral("as");
const QString kHTMLPackageExtension = QStringLiteral("htmld");

platform::Error styledTextError(const QString &description)
{
    return platform::Error::make(QStringLiteral("QMStyledText"), 1, description);
}

}  // namespace

QMStyledTextPtr QMStyledText::styledTextWithAttributedString(const platform::AttributedString &string)
{
    auto text = std::make_shared<QMStyledText>();
    text->setAttributedString(string);
    return text;
}

QMStyledTextPtr QMStyledText::styledTextWithHTMLPackage(const FHHTMLPackagePtr &package)
{
    auto text = std::make_shared<QMStyledText>();
    text->setHtmlPackage(package);
    return text;
}

QMStyledTextPtr QMStyledText::styledTextWithPagedAttributedString(
    const std::shared_ptr<FHPagedAttributedString> &string)
{
    auto text = std::make_shared<QMStyledText>();
    text->setPagedAttributedString(string);
    return text;
}

// Copies both pointers under the lock. The mutex is not recursive, so this must not be called
// while m_mutex is held.
QMStyledText::Field QMStyledText::field() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_field;
}

platform::AttributedString QMStyledText::attributedString() const
{
    const Field current = field();
    if (!current.string) {
        const QString held = current.package ? current.package->className() : QStringLiteral("(null)");
        throw platform::Exception(kObjectNotAvailableException,
                                  QStringLiteral("-[QMStyledText attributedString] invoked when styled text contains %1")
                                      .arg(held));
    }
    const QVariant value = current.string->object();
    // The type must match exactly; anything else the paged object hands back, such as an invalid
    // variant, counts as unreadable and raises the same exception name as an absent string, but
    // with the path in the reason.
    if (value.metaType() != QMetaType::fromType<platform::AttributedString>())
        throw platform::Exception(kObjectNotAvailableException,
                                  QStringLiteral("the styled text at %1 cannot be read").arg(current.string->path()));
    return value.value<platform::AttributedString>();
}

void QMStyledText::setAttributedString(const platform::AttributedString &string)
{
    const QVariant value = QVariant::fromValue(string);
    const Field current = field();
    // A value that held a package becomes a styled string.
    if (current.string) {
        // The paged object stays the same and only its contents change, so anyone else holding it,
        // such as a caller of setPagedAttributedString(), sees the new string too.
        current.string->setObject(value);
        return;
    }
    // Made before the lock is taken: if this throws, the old field is still in place, and other
    // threads do not wait for it.
    std::shared_ptr<FHPagedAttributedString> paged = FHPagedAttributedString::pagedObjectWithObject(value);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_field = Field{std::move(paged), nullptr};
}

std::shared_ptr<FHPagedAttributedString> QMStyledText::pagedAttributedString() const
{
    return field().string;
}

void QMStyledText::setPagedAttributedString(const std::shared_ptr<FHPagedAttributedString> &string)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // The pointer is shared, not copied, and a null one leaves the value empty.
    m_field = Field{string, nullptr};
}

FHHTMLPackagePtr QMStyledText::htmlPackage() const
{
    return field().package;
}

void QMStyledText::setHtmlPackage(const FHHTMLPackagePtr &package)
{
    // Copied outside the lock, which then covers only the assignment. A null package clears both
    // members.
    FHHTMLPackagePtr copied = package ? package->copy() : nullptr;
    std::lock_guard<std::mutex> locker(m_mutex);
    m_field = Field{nullptr, std::move(copied)};
}

bool QMStyledText::isAttributedString() const
{
    return field().string != nullptr;
}

bool QMStyledText::isHTMLPackage() const
{
    return field().package != nullptr;
}

qsizetype QMStyledText::length() const
{
    const Field current = field();
    if (current.string)
        return attributedString().length();
    // Counts UTF-16 units of the HTML source, markup included: "<p>Hi</p>" gives 9, where the
    // styled string "Hi" gives 2. A package without main HTML gives 0.
    if (current.package)
        return current.package->HTMLForMainResource().value_or(QString()).size();
    return 0;
}

QString QMStyledText::path() const
{
    const Field current = field();
    if (current.string)
        return current.string->path();
    if (current.package)
        return current.package->path();
    return {};
}

bool QMStyledText::freezeToPath(const QString &path, bool atomically, platform::Error *error)
{
    const Field current = field();
    if (current.package)
        return current.package->freezeToPath(path, atomically, error);
    if (!current.string) {
        platform::setError(error, styledTextError(QStringLiteral("empty styled text has nothing to write to %1").arg(path)));
        return false;
    }
    QByteArray archive;
    // attributedString() throws for an unreadable backing file; callers of this method expect
    // false and an error instead, so the exception's reason becomes the error text.
    try {
        archive = attributedString().archive();
    } catch (const platform::Exception &e) {
        platform::setError(error, styledTextError(e.reason()));
        return false;
    }
    // Stopping here keeps an empty archive from replacing a good file already at the path.
    if (archive.isEmpty()) {
        platform::setError(error, styledTextError(QStringLiteral("couldn't archive the styled text for %1").arg(path)));
        return false;
    }
    if (const platform::MaybeError failed = platform::writeFileAtomically(path, archive)) {
        platform::setError(error, *failed);
        return false;
    }
    return true;
}

// freezeToPath() does not check the path it is given, so the caller has to add this extension for
// thawFromPath() to recognise the result.
QString QMStyledText::frozenPathExtension() const
{
    const Field current = field();
    if (current.string)
        return kAttributedStringExtension;
    if (current.package)
        return kHTMLPackageExtension;
    return {};
}

QMStyledTextPtr QMStyledText::thawFromPath(const QString &path, platform::Error *error)
{
    const QString extension = FHThawFactory::pathExtension(path);
    if (extension == kAttributedStringExtension) {
        std::shared_ptr<FHPagedAttributedString> string = FHPagedAttributedString::thawFromPath(path, error);
        return string ? styledTextWithPagedAttributedString(string) : nullptr;
    }
    if (extension == kHTMLPackageExtension) {
        FHHTMLPackagePtr package = FHHTMLPackage::thawFromPath(path, error);
        return package ? styledTextWithHTMLPackage(package) : nullptr;
    }
    // For any other extension `error` is left as it was, so callers must test the returned
    // pointer.
    return nullptr;
}

QStringList QMStyledText::freezeThawDefaultSupportedPathExtensions()
{
    return {kAttributedStringExtension, kHTMLPackageExtension};
}

bool QMStyledText::isEqual(const QMStyledText &other) const
{
    // The identity test is what makes an empty value equal to itself, since isEqualToProsepane()
    // answers false when neither side holds anything.
    return this == &other || isEqualToProsepane(other);
}

bool QMStyledText::isEqualToProsepane(const QMStyledText &other) const
{
    // Each snapshot releases its lock before the next is taken, so comparing a with b while
    // another thread compares b with a cannot deadlock, and neither can comparing a value with
    // itself.
    const Field mine = field();
    const Field theirs = other.field();
    if (mine.string && theirs.string)
        return mine.string->isEqual(*theirs.string);
    if (mine.package && theirs.package)
        return mine.package->isEqualToHTMLPackage(*theirs.package);
    return false;
}

// Delegates to the same held object that isEqualToProsepane() compares, so the two must keep using
// the same member for equal values to hash alike.
size_t QMStyledText::hash() const
{
    const Field current = field();
    if (current.string)
        return current.string->hash();
    if (current.package)
        return current.package->hash();
    return 0;
}

QMStyledTextPtr QMStyledText::copy() const
{
    auto text = std::make_shared<QMStyledText>();
    const Field current = field();
    if (current.string) {
        // Read from the snapshot directly rather than through attributedString(), which would
        // throw for an unreadable file and leave no chance to carry it over.
        const QVariant value = current.string->object();
        if (value.metaType() == QMetaType::fromType<platform::AttributedString>()) {
            // The new value is still empty, so this setter gives it a paged object of its own
            // instead of writing into the original's.
            text->setAttributedString(value.value<platform::AttributedString>());
        } else {
            // A stored file that cannot be read is carried over as it is, so that
            // copying neither fails nor loses it.
            platform::warning(QStringLiteral("-[QMStyledText copyWithZone:] couldn't read %1; copying the file as it is")
                                  .arg(current.string->path()));
            // A null result from the copy or the cast would leave the new value empty.
            text->setPagedAttributedString(
                std::dynamic_pointer_cast<FHPagedAttributedString>(current.string->copy()));
        }
    } else if (current.package)
        text->setHtmlPackage(current.package);
    return text;
}

QString QMStyledText::description() const
{
    // Uses only the path and never attributedString(), so a value whose stored string cannot be
    // read can still be described in a log.
    const Field current = field();
    if (current.string)
        return QStringLiteral("<QMStyledText: attributed string at %1>").arg(current.string->path());
    if (current.package)
        return QStringLiteral("<QMStyledText: HTML package at %1>").arg(current.package->path());
    return QStringLiteral("<QMStyledText: empty>");
}
