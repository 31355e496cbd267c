#pragma once
// The EXIF catalogue of the album: the 58 tags a page knows, the entry that
// describes one tag in a page's list, the renderers that turn a tag's value into
// text, and the persisted form of a list. Values come from the kit's
// QMQTEXIF::getImageEXIF. Numbers are written in the C locale. The factory list
// and the enabled map are made once per process under a lock; entries are not
// locked (the editor and loading use them on the main thread, the export reads
// them while the page is not edited).

#include "Platform/KeyedArchive.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace platform {
class Bundle;
}

extern const QString kQMPhotoEXIFInfoChangedNotification;

namespace fraction {
// The fraction nearest to `x` within 0.0001 (continued fractions, terms up to
// 65536); none when `x` is not finite or the result leaves 32 bits.
std::optional<std::pair<qint32, qint32>> toFract(double x);
}  // namespace fraction

// "%d/%d", or "%d" for a denominator of 1; "%.2f" where no fraction can be made.
QString convertDoubleToFractionalString(double value);

// The text form of a value: integers in decimal, texts as they are, doubles in
// the shortest form that reads back, arrays joined by ", ".
QString exifDescription(const QVariant &value);

// Turns a tag's value into text. Class names are stored in persisted lists.
// Archived as an empty object of its class.
class QMPhotoEXIFRenderer : public platform::Archivable {
public:
    virtual QString className() const { return QStringLiteral("QMPhotoEXIFRenderer"); }
    QString archiveClassName() const override { return className(); }
    void encodeWithCoder(platform::KeyedArchiver &) const override {}
    virtual std::optional<QString> renderExifValue(const QVariant &value) const;
    // Only the synthesising renderers answer; the others give none.
    virtual std::optional<QString> renderSynthesisedExifValue(const QVariantMap &exif) const;
    virtual bool answersSynthesised() const { return false; }

    // A new renderer of the class so named; none for a name that names no renderer.
    static std::shared_ptr<QMPhotoEXIFRenderer> create(const QString &className);
};

class QMPhotoNullEXIFRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoNullEXIFRenderer"); }
    std::optional<QString> renderExifValue(const QVariant &) const override { return std::nullopt; }
    std::optional<QString> renderSynthesisedExifValue(const QVariantMap &) const override { return std::nullopt; }
    bool answersSynthesised() const override { return true; }
};

class QMPhotoEXIFArrayRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoEXIFArrayRenderer"); }
    std::optional<QString> renderExifValue(const QVariant &value) const override;
};

class QMPhotoEXIFIntegerRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoEXIFIntegerRenderer"); }
    std::optional<QString> renderExifValue(const QVariant &value) const override;
};

class QMPhotoEXIFFloatingPointRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoEXIFFloatingPointRenderer"); }
    std::optional<QString> renderExifValue(const QVariant &value) const override;
};

class QMPhotoEXIFFractionalRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoEXIFFractionalRenderer"); }
    std::optional<QString> renderExifValue(const QVariant &value) const override;
};

class QMPhotoDimensionsRenderer : public QMPhotoEXIFRenderer {
public:
    QString className() const override { return QStringLiteral("QMPhotoDimensionsRenderer"); }
    std::optional<QString> renderSynthesisedExifValue(const QVariantMap &exif) const override;
    bool answersSynthesised() const override { return true; }
};

// One tag of a page's list: "key", "tag", "display", "enabled", "synthesised"
// and the renderer. Changes through setObject/setValue post
// kQMPhotoEXIFInfoChangedNotification with the entry (as QObject *). Archived
// (old page archives) as its dictionary with the renderer under "info"; the
// unkeyed form holds the dictionary as its one sequential value.
class QMPhotoEXIFInfo : public QObject, public platform::Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QMPhotoEXIFInfo"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    explicit QMPhotoEXIFInfo(const QVariantMap &info = {},
                             std::shared_ptr<QMPhotoEXIFRenderer> renderer = nullptr);
    static std::shared_ptr<QMPhotoEXIFInfo> createWithInfo(const QVariantMap &info,
                                                           std::shared_ptr<QMPhotoEXIFRenderer> renderer = nullptr);
    // The persisted dictionary: "renderer" a class name (absent without renderer).
    static std::shared_ptr<QMPhotoEXIFInfo> createWithPersistentForm(const QVariantMap &form);
    // An entry of its own with the same values.
    std::shared_ptr<QMPhotoEXIFInfo> copy() const;

    // The backing dictionary, without the renderer.
    QVariantMap info() const { return m_info; }
    qsizetype count() const { return m_info.size() + (m_renderer ? 1 : 0); }
    QVariant objectForKey(const QString &key) const { return m_info.value(key); }
    void setObject(const QVariant &value, const QString &key);
    void setValue(const QVariant &value, const QString &key) { setObject(value, key); }

    QString exifKey() const;
    QString exifTag() const;
    QString exifDisplayName() const;
    std::shared_ptr<QMPhotoEXIFRenderer> exifRenderer() const { return m_renderer; }
    bool exifEnabled() const;
    bool exifSynthesised() const;
    // Without the notification (used while a page is read).
    void setExifEnabled(bool enabled);

    std::optional<QString> renderValue(const QVariant &value) const;
    std::optional<QString> renderSynthesisedValueWithExif(const QVariantMap &exif) const;
    QVariantMap propertyListForm() const;

private:
    QVariantMap m_info;
    std::shared_ptr<QMPhotoEXIFRenderer> m_renderer;
};

using QMPhotoEXIFInfoList = QList<std::shared_ptr<QMPhotoEXIFInfo>>;

// The catalogue: class operations only.
class QMPhotoEXIF {
public:
    // The 58 entries in display order, made once; a page copies them.
    static QMPhotoEXIFInfoList factoryDefaultExifKeys();
    static std::shared_ptr<QMPhotoEXIFInfo> exifKeyDictionary(const QString &key, const QString &tag,
                                                              std::shared_ptr<QMPhotoEXIFRenderer> renderer,
                                                              const platform::Bundle *bundle, bool synthesised);
    // The "ExifEnabledMap" value of the tag (a resource of QMPhotoResources'
    // bundle); false when the map does not name it.
    static bool enabledForTag(const QString &tag);
    static int exifKeysVersion() { return 1; }
    // Key to entry; for equal keys the later entry wins.
    static QHash<QString, std::shared_ptr<QMPhotoEXIFInfo>> exifIndexForKeys(const QMPhotoEXIFInfoList &list);
    static std::optional<QVariantMap> exifValuesForPath(const QString &path);
    static QVariantList exifKeysInPropertyListForm(const QMPhotoEXIFInfoList &list);
    // Entries that are not dictionaries are left out.
    static QMPhotoEXIFInfoList exifKeysFromPropertyListForm(const QVariantList &list);
    // Entries and renderers in keyed archives; the classes a reader allows for them.
    static void registerArchiving();
    static QStringList archiveClasses();
};
