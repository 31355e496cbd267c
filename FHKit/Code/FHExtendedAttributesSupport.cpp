/*
 * Copies extended attributes between the platform's xattr calls and a QVariantMap, passing a
 * platform failure on through the caller's optional error pointer. Reading is one list call, while
 * writing makes one call per attribute.
 */
#include "FHExtendedAttributesSupport.h"

#include "Platform/Log.h"
#include "Platform/Xattr.h"

#include <QByteArray>
#include <QMetaType>

namespace FHExtendedAttributesSupport {

std::optional<QVariantMap> extendedAttributesOfItemAtPath(const QString &path, bool traverseLink,
                                                          platform::Error *error)
{
    platform::MaybeError failure;
    const std::optional<platform::xattr::Attributes> attributes = platform::xattr::list(
        path, traverseLink ? platform::xattr::Links::Follow : platform::xattr::Links::DontFollow, &failure);
    if (!attributes) {
        if (error && failure)
            *error = *failure;
        return std::nullopt;
    }
    QVariantMap result;
    for (auto it = attributes->cbegin(); it != attributes->cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Attributes are written in the map's key order. There is no rollback: those written before a
// failure stay on the file.
bool setExtendedAttributes(const QVariantMap &attributes, const QString &path, platform::Error *error)
{
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // The stored type must match exactly. A QString is skipped although QVariant could convert
        // it to bytes.
        if (it.value().metaType().id() != QMetaType::QByteArray) {
            // The message shows the value if it has a text form, otherwise its type name.
            platform::warning(QStringLiteral("Skipping non-NSData value in extended attributes dictionary: %1")
                                  .arg(it.value().canConvert<QString>() ? it.value().toString()
                                                                        : QString::fromLatin1(it.value().typeName())));
            continue;
        }
        const platform::MaybeError failure = platform::xattr::set(path, it.key(), it.value().toByteArray());
        if (failure) {
            if (error)
                *error = *failure;
            return false;
        }
    }
    return true;
}

}  // namespace FHExtendedAttributesSupport
