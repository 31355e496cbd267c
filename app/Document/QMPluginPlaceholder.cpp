/*
 * Keeps the stored data of a page whose plug-in class is absent and gives it back for writing,
 * while showing a grey notice where the editor would be. Data arrives either as a sandwich,
 * deep-copied with its files when the placeholder is made, or as archive bytes passed to a setter.
 * The archiving calls read those fields back, and the notice is worded from the missing class's
 * description or name. One mutex guards the data fields; it is not recursive, so code that holds
 * it must not call the getters. The view is created on first request and lies outside the mutex.
 */
#include "QMPluginPlaceholder.h"

#include "FHHTML.h"
#include "FHHTMLPackage.h"
#include "QMSiteSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QStyle>

namespace {

// Draws the notice centred on white, neither clipped nor wrapped.
class QMPluginPlaceholderView : public QWidget {
public:
    explicit QMPluginPlaceholderView(const QMPluginPlaceholder *placeholder) : m_placeholder(placeholder) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (!m_placeholder)
            return;
        QFont font = QApplication::font();
        font.setPointSizeF(18.0);
        painter.setFont(font);
        painter.setPen(QColor(0xAA, 0xAA, 0xAA));
        // The wording is asked for at each paint, so a class name or description set after the
        // view was made appears at the next repaint. The setters do not ask for one.
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextDontClip, m_placeholder->placeholderString());
    }

private:
    // Cleared when the placeholder goes: the view may paint once more before its
    // deferred delete.
    QPointer<const QMPluginPlaceholder> m_placeholder;
};

QString localised(const char *key)
{
    return QMSiteSupport::localised(QString::fromLatin1(key));
}

}  // namespace

// Builds a new sandwich with the same type, creator and property list format, then copies its
// filling versions one by one and descends into their subsandwiches. No sandwich gives none, which
// also ends the descent for an empty entry in a subsandwich map.
FHVavaruvoPtr QMDuplicateVavaruvoRecursively(const FHVavaruvoPtr &vavaruvo)
{
    if (!vavaruvo)
        return nullptr;
    auto copy = FHVavaruvo::vavaruvoWithType(vavaruvo->type(), vavaruvo->creator());
    copy->setPropertyListFormat(vavaruvo->propertyListFormat());
    QList<FHVavaruvoFillingPtr> fillings;
    for (const FHVavaruvoFillingPtr &filling : vavaruvo->vavaruvoFillingVersions()) {
        if (!filling) {
            // An empty version keeps its place in the list, so the versions after it do not move
            // up.
            fillings.append(filling);
            continue;
        }
        FHVavaruvoFillingPtr duplicate = filling->copyDuplicatingFiles();
        FHVavaruvoSubsandwichMap subsandwiches;
        // Both iterators must come from one map. Holding it in a local keeps begin and end matched
        // and the entries alive during the recursive calls.
        const FHVavaruvoSubsandwichMap original = filling->subsandwiches();
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            subsandwiches.insert(it.key(), QMDuplicateVavaruvoRecursively(it.value()));
        // Replaces whatever subsandwiches the filling's own copy came with, so that the nested
        // levels are the recursive duplicates and not shared with the source.
        duplicate->setSubsandwiches(subsandwiches);
        fillings.append(duplicate);
    }
    copy->setVavaruvoFillingVersions(fillings);
    return copy;
}

QMPluginPlaceholder::QMPluginPlaceholder(platform::KeyedUnarchiver &coder)
{
    (void)coder;
}

QMPluginPlaceholder::~QMPluginPlaceholder()
{
    // A widget goes on its own (the main) thread, from the event loop there.
    if (m_view)
        m_view->deleteLater();
}

QMPluginPlaceholderPtr QMPluginPlaceholder::createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    auto placeholder = std::make_shared<QMPluginPlaceholder>();
    // Set without the mutex, as no other thread can know the new object yet.
    placeholder->m_vavaruvo = QMDuplicateVavaruvoRecursively(vavaruvo);
    return placeholder;
}

void QMPluginPlaceholder::registerClass()
{
    QMPluginClassOf<QMPluginPlaceholder>::registerClass();
}

QByteArray QMPluginPlaceholder::archive() const
{
    // The lock covers only the copying of the value, so the caller's bytes are unaffected by a
    // later setArchive(). Two getters called in a row lock separately and may see the state before
    // and after a change.
    std::lock_guard lock(m_mutex);
    return m_archive;
}

void QMPluginPlaceholder::setArchive(const QByteArray &archive)
{
    std::lock_guard lock(m_mutex);
    m_archive = archive;
}

QString QMPluginPlaceholder::missingClassName() const
{
    std::lock_guard lock(m_mutex);
    return m_missingClassName;
}

void QMPluginPlaceholder::setMissingClassName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_missingClassName = name;
}

QVariantMap QMPluginPlaceholder::missingClassInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_missingClassInfo;
}

void QMPluginPlaceholder::setMissingClassInfo(const QVariantMap &info)
{
    std::lock_guard lock(m_mutex);
    m_missingClassInfo = info;
}

FHVavaruvoPtr QMPluginPlaceholder::vavaruvo() const
{
    std::lock_guard lock(m_mutex);
    return m_vavaruvo;
}

QMPluginPlaceholderPtr QMPluginPlaceholder::duplicate() const
{
    // This must come before the lock: vavaruvo() takes the same mutex and would deadlock under it.
    // It also keeps the file copying outside the lock, so other readers do not wait for it.
    auto copy = createWithVavaruvo(vavaruvo());
    std::lock_guard lock(m_mutex);
    copy->m_archive = m_archive;
    copy->m_missingClassName = m_missingClassName;
    copy->m_missingClassInfo = m_missingClassInfo;
    return copy;
}

std::optional<QByteArray> QMPluginPlaceholder::archivingData() const
{
    std::lock_guard lock(m_mutex);
    // Empty bytes count as no archive, so a placeholder that holds only a sandwich answers none
    // here and offers its data through vavaruvo().
    if (m_archive.isEmpty())
        return std::nullopt;
    return m_archive;
}

std::optional<QString> QMPluginPlaceholder::archivingClassName() const
{
    const QString name = missingClassName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> QMPluginPlaceholder::archivingName() const
{
    const QVariant value = missingClassInfo().value(QStringLiteral("CFBundleName"));
    // An absent key gives an invalid variant and so none, while a stored empty string is valid and
    // comes back as an empty name. The author below follows the same rule.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> QMPluginPlaceholder::archivingAuthor() const
{
    const QVariant value = missingClassInfo().value(QStringLiteral("Author"));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

QUrl QMPluginPlaceholder::archivingHomepageURL() const
{
    const QVariant value = missingClassInfo().value(QStringLiteral("URL"));
    // The description may hold the address as a URL or as text. A URL is returned as it is, text
    // is parsed, and an absent entry gives an empty URL.
    if (value.metaType() == QMetaType::fromType<QUrl>())
        return value.toUrl();
    return value.isValid() ? QUrl(value.toString()) : QUrl();
}

const QMPluginClass &QMPluginPlaceholder::pluginClass() const
{
    return QMPluginClassOf<QMPluginPlaceholder>::shared();
}

bool QMPluginPlaceholder::initializeClass(const std::shared_ptr<const platform::Bundle> &)
{
    return true;
}

std::optional<QString> QMPluginPlaceholder::pluginName()
{
    return localised("Missing Plugin Placeholder");
}

std::optional<QString> QMPluginPlaceholder::pluginAuthor()
{
    return localised("Fernhollow Software");
}

QImage QMPluginPlaceholder::pluginIcon()
{
    return QApplication::style() ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage()
                                 : QImage();
}

std::optional<QString> QMPluginPlaceholder::pluginDescription()
{
    return localised("Stands in for pages in a save document for which you do not have the appropriate plugin installed");
}

std::optional<QVariantList> QMPluginPlaceholder::classExtraFilesNeededInExportFolder(const QVariantMap &)
{
    // An empty list, not none: the answer is given, and it is that no files are needed.
    return QVariantList();
}

QWidget *QMPluginPlaceholder::userInteractionAndEditingView()
{
    // The pointer clears itself when the widget is destroyed elsewhere, for instance by its
    // parent, and the next call then makes a new view. The widget starts without a parent; the
    // destructor above disposes of it if it still exists.
    if (!m_view)
        m_view = new QMPluginPlaceholderView(this);
    return m_view;
}

std::optional<std::shared_ptr<FHHTMLPackage>> QMPluginPlaceholder::renderForPage(const QMExportParameters &)
{
    return FHHTMLPackage::emptyHTMLPackage();
}

QVariant QMPluginPlaceholder::contentHTML(const QVariantMap &params)
{
    // The notice in 18-point light grey, converted as any styled text of a page is.
    platform::Font font;
    font.familyName = QApplication::font().family();
    font.postScriptName = font.familyName;
    font.pointSize = 18.0;
    const platform::AttributedString notice(
        placeholderString(), {{platform::kFontAttributeName, QVariant::fromValue(font)},
                              {platform::kForegroundColorAttributeName, QColor(0xAA, 0xAA, 0xAA)}});
    // Without a temporary folder the converter gets an empty path rather than the export stopping
    // here.
    const QString folder = tempFilesDirectory(QStringLiteral("QMPluginPlaceholder")).value_or(QString());
    FHHTML converter = exporterWithParams(params);
    // A placeholder that belongs to no document is exported with a null page.
    const QM40Page *page = document() ? document()->pageFromUniqueID(uniqueID()) : nullptr;
    return converter.exportAttributedString(notice, folder, folder, uniqueID(), QStringLiteral("%content%"),
                                            QStringLiteral("content"), page);
}

QString QMPluginPlaceholder::placeholderString() const
{
    const QVariantMap info = missingClassInfo();
    const QString bundleName = info.value(QStringLiteral("CFBundleName")).toString();
    // The key's presence decides, not its text: an empty "CFBundleName" still wins over the class
    // name. With {"CFBundleName": "Blog"} the English notice reads "Missing plugin of type
    // 'Blog'". The name goes in after the lookup, because the lookup key must be the fixed text
    // with its "%@".
    if (info.contains(QStringLiteral("CFBundleName")))
        return localised("Missing plugin of type '%@'").replace(QLatin1String("%@"), bundleName);
    const QString className = missingClassName();
    if (!className.isEmpty())
        return localised("Missing plugin of class '%@'").replace(QLatin1String("%@"), className);
    return localised("Missing Plugin");
}

QString QMPluginPlaceholder::archiveClassName() const
{
    return QStringLiteral("QMPluginPlaceholder");
}

void QMPluginPlaceholder::encodeWithCoder(platform::KeyedArchiver &) const {}
