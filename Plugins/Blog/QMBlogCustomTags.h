#pragma once
// Feed elements the user adds by hand (QMBlogCustomTag) and podcast directory
// metadata (QMBlogCustomiTunesTags), for the channel and for each post. Both are
// plain values; they are coded in keyed archives (old documents, the post
// dictionary) and stored as property lists in the blog's sandwich.

#include "Platform/KeyedArchive.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

class QMBlogCustomTag : public platform::Archivable {
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMBlogCustomTag");

    QMBlogCustomTag() = default;
    QMBlogCustomTag(const QString &tag, const QString &value, const QString &attributes);
    explicit QMBlogCustomTag(platform::KeyedUnarchiver &coder);

    // Each answers "" while unset.
    QString tag() const { return m_tag.value_or(QString(QLatin1String(""))); }
    QString value() const { return m_value.value_or(QString(QLatin1String(""))); }
    QString attributes() const { return m_attributes.value_or(QString(QLatin1String(""))); }
    void setTag(const QString &tag) { m_tag = tag; }
    void setValue(const QString &value) { m_value = value; }
    void setAttributes(const QString &attributes) { m_attributes = attributes; }

    // {"Tag", "Value", "Attributes"}, unset ones as "".
    QVariantMap propertyList() const;
    // A value that is not a dictionary gives an empty tag; missing keys stay unset.
    static QMBlogCustomTag customTagWithPropertyList(const QVariant &list);

    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

    // By what the texts answer: an unset text equals "".
    bool operator==(const QMBlogCustomTag &other) const
    {
        return tag() == other.tag() && value() == other.value() && attributes() == other.attributes();
    }

private:
    std::optional<QString> m_tag;
    std::optional<QString> m_value;
    std::optional<QString> m_attributes;
};

class QMBlogCustomiTunesTags : public platform::Archivable {
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMBlogCustomiTunesTags");

    QMBlogCustomiTunesTags() = default;
    explicit QMBlogCustomiTunesTags(platform::KeyedUnarchiver &coder);
    // A new object with the new values.
    static QMBlogCustomiTunesTags tags() { return {}; }

    QString author;
    QString ownerEmail;
    QString ownerName;
    QString category;  // one or two names separated by ","
    QString keywords;
    QString subtitle;
    QString summary;
    QByteArray imageData;  // stored as a file of its own, not in the property list
    std::optional<double> duration;
    bool isExplicit = false;
    bool block = false;
    bool convertImage = true;  // kept in memory and archives only

    void removeImageData() { imageData.clear(); }

    // Text keys only when not empty, "Duration" when set, the flags only when on;
    // none when nothing was written.
    std::optional<QVariantMap> propertyList() const;
    // From a new object, every field whose key is present, then the image data.
    static QMBlogCustomiTunesTags iTunesTagsWithPropertyList(const QVariant &list, const QByteArray &imageData = {});

    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

    bool operator==(const QMBlogCustomiTunesTags &other) const
    {
        return author == other.author && ownerEmail == other.ownerEmail && ownerName == other.ownerName
            && category == other.category && keywords == other.keywords && subtitle == other.subtitle
            && summary == other.summary && imageData == other.imageData && duration == other.duration
            && isExplicit == other.isExplicit && block == other.block && convertImage == other.convertImage;
    }
};
