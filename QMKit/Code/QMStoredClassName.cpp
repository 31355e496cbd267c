/*
 * Tries an invalid variant first, then an archived object, which names its own class, then Qt's
 * built-in types by id, and last the types that must be compared by meta type.
 */
#include "QMStoredClassName.h"

#include "QMFileReference.h"

#include "Platform/AttributedString.h"
#include "Platform/FileWrapper.h"
#include "Platform/KeyedArchive.h"

QString QMStoredClassName(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    if (auto object = platform::objectFromVariant(value))
        return object->archiveClassName();
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("NSString");
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return QStringLiteral("NSNumber");
    case QMetaType::QByteArray:
        return QStringLiteral("NSData");
    case QMetaType::QDateTime:
        return QStringLiteral("NSDate");
    case QMetaType::QUrl:
        return QStringLiteral("NSURL");
    case QMetaType::QVariantList:
        return QStringLiteral("NSArray");
    case QMetaType::QVariantMap:
        return QStringLiteral("NSDictionary");
    default:
        break;
    }
    // Types declared outside Qt get their id at run time, so they cannot be cases of the switch
    // above.
    if (value.metaType() == QMetaType::fromType<platform::AttributedString>())
        return QStringLiteral("NSAttributedString");
    if (value.metaType() == QMetaType::fromType<QMFileReference>())
        return QStringLiteral("QMFileReference");
    if (value.metaType() == QMetaType::fromType<platform::FileWrapper>())
        return QStringLiteral("NSFileWrapper");
    // Any other type answers with Qt's own name for it: an int gives "int", as only LongLong,
    // Double and Bool count as numbers above.
    return QString::fromLatin1(value.metaType().name());
}
