/*
 * Keeps a page's background, custom code and replacement texts, and moves them to and from a keyed
 * archive. The setters go through setText() or setFlag(), which store the value and then post a
 * notification carrying the page. Decoding and copying write the fields directly and so post
 * nothing. The decoding constructor, copyForPage() and encodeWithCoder() each list the same
 * fifteen fields, so a new field has to be added to all three.
 */
#include "QMPageStyles.h"

#include "QMPage.h"
#include "QMSiteSupport.h"

#include "FHFrozenValues.h"
#include "Platform/NotificationCenter.h"

#include <mutex>

const QString kQMPageStyleDidChangeNotification = QStringLiteral("kQMPageStyleDidChangeNotification");

namespace {


// The fifteen archive keys in their order.
const QString kUseBackgroundImage = QStringLiteral("useBackgroundImage");
const QString kBackgroundImage = QStringLiteral("backgroundImage");
// The odd capitals in this key and the next are part of the archive format. With another spelling,
// flags in archives already written would no longer be found and would read as false.
const QString kRepeatX = QStringLiteral("repeatbackGroundImageX");
const QString kRepeatY = QStringLiteral("repeatbackGroundImageY");
const QString kUseBackgroundColour = QStringLiteral("useBackgroundColour");
const QString kBackgroundColour = QStringLiteral("backgroundColour");
const QString kCustomCSS = QStringLiteral("customCSS");
const QString kCustomJavaScript = QStringLiteral("customJavaScript");
const QString kCustomHeader = QStringLiteral("customHeader");
const QString kUseCustomSiteTitle = QStringLiteral("useCustomSiteTitle");
const QString kCustomSiteTitle = QStringLiteral("customSiteTitle");
const QString kUseCustomSlogan = QStringLiteral("useCustomSlogan");
const QString kCustomSlogan = QStringLiteral("customSlogan");
const QString kUseCustomCopyright = QStringLiteral("useCustomCopyright");
const QString kCustomCopyright = QStringLiteral("customCopyright");

// A flag is stored inline or as a reference to a number object.
bool decodeFlag(platform::KeyedUnarchiver &coder, const QString &key)
{
    // The raw value is looked at first because a Uid is only a pointer to another object in the
    // archive, which decodeObject() has to resolve. An inline true is answered directly, while a
    // Uid leading to the number 1 becomes true through the second lookup. A missing value gives
    // false on either path.
    const QVariant raw = coder.rawValueForKey(key);
    if (raw.metaType() == QMetaType::fromType<platform::plist::Uid>()) {
        const QVariant value = coder.decodeObject(key);
        return value.isValid() && value.toBool();
    }
    return raw.isValid() && raw.toBool();
}

QString decodeText(platform::KeyedUnarchiver &coder, const QString &key)
{
    return QMSiteSupport::decodedString(coder, key, QStringLiteral("page style \"%1\"").arg(key));
}

// Keeps null and empty text apart: a null string becomes an invalid variant, while an empty but
// non-null one is still archived as a string.
QVariant orNil(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

}  // namespace

QMPageStyles::QMPageStyles(QMPage *page) : m_page(page) {}

// The archive holds no page, so none is set here; copyForPage() is the way to get the same styles
// bound to one.
QMPageStyles::QMPageStyles(platform::KeyedUnarchiver &coder)
{
    m_useBackgroundImage = decodeFlag(coder, kUseBackgroundImage);
    const QVariant image = coder.decodeObject(kBackgroundImage);
    // A missing image is allowed and leaves a null QImage. Only a value that is present but of
    // another type is reported to the coder.
    if (image.isValid() && image.metaType() != QMetaType::fromType<QImage>())
        coder.failWithReason(QStringLiteral("the page's background image is not an image"));
    m_backgroundImage = image.value<QImage>();
    m_repeatbackGroundImageX = decodeFlag(coder, kRepeatX);
    m_repeatbackGroundImageY = decodeFlag(coder, kRepeatY);
    m_useBackgroundColour = decodeFlag(coder, kUseBackgroundColour);
    const QVariant colour = coder.decodeObject(kBackgroundColour);
    if (colour.isValid() && colour.metaType() != QMetaType::fromType<QColor>())
        coder.failWithReason(QStringLiteral("the page's background colour is not a colour"));
    // A missing colour becomes an invalid QColor, which encodeWithCoder() writes back as no value,
    // so "no colour" survives a round trip.
    m_backgroundColour = colour.value<QColor>();
    m_customCSS = decodeText(coder, kCustomCSS);
    m_customJavaScript = decodeText(coder, kCustomJavaScript);
    m_customHeader = decodeText(coder, kCustomHeader);
    m_useCustomSiteTitle = decodeFlag(coder, kUseCustomSiteTitle);
    m_customSiteTitle = decodeText(coder, kCustomSiteTitle);
    m_useCustomSlogan = decodeFlag(coder, kUseCustomSlogan);
    m_customSlogan = decodeText(coder, kCustomSlogan);
    m_useCustomCopyright = decodeFlag(coder, kUseCustomCopyright);
    m_customCopyright = decodeText(coder, kCustomCopyright);
}

void QMPageStyles::setText(QString &field, const QString &text)
{
    // Stored before posting, so an observer that reads the styles back sees the new text. Unlike
    // setFlag(), this posts even when the text is unchanged.
    field = text;
    postNotification();
}

void QMPageStyles::setFlag(bool &field, bool value)
{
    // Setting a flag to the value it already has posts nothing, so observers hear only of real
    // changes.
    if (field == value)
        return;
    field = value;
    postNotification();
}

void QMPageStyles::setCustomCSS(const QString &text)
{
    setText(m_customCSS, text);
}

void QMPageStyles::setCustomJavaScript(const QString &text)
{
    setText(m_customJavaScript, text);
}

void QMPageStyles::setCustomHeader(const QString &text)
{
    setText(m_customHeader, text);
}

void QMPageStyles::setCustomSiteTitle(const QString &text)
{
    setText(m_customSiteTitle, text);
}

void QMPageStyles::setCustomSlogan(const QString &text)
{
    setText(m_customSlogan, text);
}

void QMPageStyles::setCustomCopyright(const QString &text)
{
    setText(m_customCopyright, text);
}

void QMPageStyles::setUseCustomSiteTitle(bool value)
{
    setFlag(m_useCustomSiteTitle, value);
}

void QMPageStyles::setUseCustomSlogan(bool value)
{
    setFlag(m_useCustomSlogan, value);
}

void QMPageStyles::setUseCustomCopyright(bool value)
{
    setFlag(m_useCustomCopyright, value);
}

void QMPageStyles::postNotification()
{
    // The notification's object is the page, not this styles object, so observers can tell whose
    // styles changed. Without a page it is still posted, with an invalid variant as its object.
    QMPage *page = m_page;
    platform::NotificationCenter::defaultCenter().post(kQMPageStyleDidChangeNotification,
                                                       page ? QMSiteSupport::objectValue(page) : QVariant());
}

std::shared_ptr<QMPageStyles> QMPageStyles::copyForPage(QMPage *page) const
{
    // The copy belongs to the page passed in, not to the source's page. Fields are assigned
    // directly because the setters would post a notification for the new page with the copy only
    // half filled. The image and strings are implicitly shared by Qt, so the copy is cheap and
    // later changes to one side do not reach the other.
    auto copy = std::make_shared<QMPageStyles>(page);
    copy->m_backgroundImage = m_backgroundImage;
    copy->m_backgroundColour = m_backgroundColour;
    copy->m_customCSS = m_customCSS;
    copy->m_customJavaScript = m_customJavaScript;
    copy->m_customHeader = m_customHeader;
    copy->m_customSiteTitle = m_customSiteTitle;
    copy->m_customSlogan = m_customSlogan;
    copy->m_customCopyright = m_customCopyright;
    copy->m_useBackgroundImage = m_useBackgroundImage;
    copy->m_repeatbackGroundImageX = m_repeatbackGroundImageX;
    copy->m_repeatbackGroundImageY = m_repeatbackGroundImageY;
    copy->m_useBackgroundColour = m_useBackgroundColour;
    copy->m_useCustomSiteTitle = m_useCustomSiteTitle;
    copy->m_useCustomSlogan = m_useCustomSlogan;
    copy->m_useCustomCopyright = m_useCustomCopyright;
    return copy;
}

QString QMPageStyles::archiveClassName() const
{
    // Must stay equal to the name given to registerClass() below, which links archived objects to
    // their decoder.
    return QStringLiteral("QMPageStyles");
}

void QMPageStyles::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeBool(m_useBackgroundImage, kUseBackgroundImage);
    // A null image is passed as an invalid variant, because the constructor accepts a missing
    // value but reports one of the wrong type. The colour below is treated the same way.
    coder.encodeObject(m_backgroundImage.isNull() ? QVariant() : QVariant(m_backgroundImage), kBackgroundImage);
    coder.encodeBool(m_repeatbackGroundImageX, kRepeatX);
    coder.encodeBool(m_repeatbackGroundImageY, kRepeatY);
    coder.encodeBool(m_useBackgroundColour, kUseBackgroundColour);
    coder.encodeObject(m_backgroundColour.isValid() ? QVariant(m_backgroundColour) : QVariant(), kBackgroundColour);
    coder.encodeObject(orNil(m_customCSS), kCustomCSS);
    coder.encodeObject(orNil(m_customJavaScript), kCustomJavaScript);
    coder.encodeObject(orNil(m_customHeader), kCustomHeader);
    coder.encodeBool(m_useCustomSiteTitle, kUseCustomSiteTitle);
    coder.encodeObject(orNil(m_customSiteTitle), kCustomSiteTitle);
    coder.encodeBool(m_useCustomSlogan, kUseCustomSlogan);
    coder.encodeObject(orNil(m_customSlogan), kCustomSlogan);
    coder.encodeBool(m_useCustomCopyright, kUseCustomCopyright);
    coder.encodeObject(orNil(m_customCopyright), kCustomCopyright);
}

void QMPageStyles::registerArchiving()
{
    static std::once_flag once;
    // Repeated calls do nothing, and a thread arriving during the first call waits until
    // registration is complete.
    std::call_once(once, [] {
        // Runs inside the same guarded block, so callers need not register these value classes
        // separately before using page styles.
        FHFreezingValues::registerArchivingClasses();
        platform::ClassRegistry::shared().registerClass(
            QStringLiteral("QMPageStyles"), {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                // Decoding goes through the constructor that takes the unarchiver, so the new
                // object is fully filled when the registry gets it.
                return std::make_shared<QMPageStyles>(coder);
            });
    });
}
