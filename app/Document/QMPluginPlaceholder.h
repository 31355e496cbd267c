#pragma once
// The page plug-in that stands in for one whose class is not installed: it keeps
// what was stored (the page's data sandwich, or the archive bytes) with the
// missing class's name and description, hands them back unchanged when the
// document is written, shows a grey notice in the editing area and exports an
// empty page body.
//
// A placeholder made from a sandwich holds a duplicate of it, files of every
// nested filling included, so it stays readable after the document folder it was
// read from is gone. A placeholder made while unarchiving holds the bytes.
// Archiving a placeholder writes nothing; unarchiving one reads nothing.
//
// Main thread, except the export calls, which only read.

#include "QMAbstractPlugin.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <mutex>

class QMPluginPlaceholder;
using QMPluginPlaceholderPtr = std::shared_ptr<QMPluginPlaceholder>;

class QMPluginPlaceholder : public QMAbstractPlugin {
    Q_OBJECT
public:
    QMPluginPlaceholder() = default;
    // The decoder is not read.
    explicit QMPluginPlaceholder(platform::KeyedUnarchiver &coder);
    ~QMPluginPlaceholder() override;

    // Holds a recursive duplicate of `vavaruvo` (none: a placeholder with no data).
    static QMPluginPlaceholderPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo);
    // Registers the class by name and for keyed archives.
    static void registerClass();

    QByteArray archive() const;
    void setArchive(const QByteArray &archive);
    QString missingClassName() const;
    void setMissingClassName(const QString &name);
    // "CFBundleName", "Author", "URL" (other entries kept unread).
    QVariantMap missingClassInfo() const;
    void setMissingClassInfo(const QVariantMap &info);
    // The kept sandwich; none for a placeholder made while unarchiving.
    FHVavaruvoPtr vavaruvo() const override;

    // A copy for page duplication: the kept bytes, a recursive duplicate of the
    // sandwich, the class name and the description.
    QMPluginPlaceholderPtr duplicate() const;

    // Writing back.
    std::optional<QByteArray> archivingData() const override;
    std::optional<QString> archivingClassName() const override;
    std::optional<QString> archivingName() const override;
    std::optional<QString> archivingAuthor() const override;
    QUrl archivingHomepageURL() const override;

    // Class calls.
    const QMPluginClass &pluginClass() const override;
    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle);
    static std::optional<QString> pluginName();
    static std::optional<QString> pluginAuthor();
    static QImage pluginIcon();
    static std::optional<QString> pluginDescription();
    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &params);

    // Instance calls.
    QWidget *userInteractionAndEditingView() override;
    std::optional<std::shared_ptr<FHHTMLPackage>> renderForPage(const QMExportParameters &params) override;
    QVariant contentHTML(const QVariantMap &params) override;

    // The notice: "Missing plugin of type '%@'" with the description's
    // "CFBundleName", else "Missing plugin of class '%@'" with the class name, else
    // "Missing Plugin".
    QString placeholderString() const;

    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    mutable std::mutex m_mutex;
    QByteArray m_archive;
    QString m_missingClassName;
    QVariantMap m_missingClassInfo;
    FHVavaruvoPtr m_vavaruvo;
    QPointer<QWidget> m_view;
};

// A recursive duplicate of a sandwich: every filling at every level gets
// duplicates of its files, owned by the copy.
FHVavaruvoPtr QMDuplicateVavaruvoRecursively(const FHVavaruvoPtr &vavaruvo);
