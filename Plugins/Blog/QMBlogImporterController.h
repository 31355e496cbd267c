#pragma once
// The Movable Type import of a blog page: the open panel, the mapping panel where
// each category name of the file is given a category of the blog, and applying
// the result. Works headless on a path (importFromPath); the panel is a small
// dialog over QMBlogCategoryMappingModel.

#include "QMBlogMovableTypeImporter.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTableView>
#include <memory>

class QMBlogPlugin;

// Shows the blog's category settings, so that categories can be added before mapping.
class QMBlogCategorySettingsPresenter {
public:
    virtual ~QMBlogCategorySettingsPresenter() = default;
    virtual void showBlogCategorySettings() = 0;
};

// One row per category name of the file: the name, and the index of the blog
// category it is mapped to (edited; shown as that category's name).
class QMBlogCategoryMappingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QString kMovableTypeCategoryColumn = QStringLiteral("movableTypeCategory");
    static inline const QString kQuillmereCategoryColumn = QStringLiteral("quillmereCategory");

    explicit QMBlogCategoryMappingModel(QMBlogPlugin &plugin, QObject *parent = nullptr);

    // Every name mapped to index 0.
    void setNames(const QStringList &names);
    QStringList names() const { return m_names; }
    QHash<QString, qint64> mapping() const;
    // The blog's category names, in the list's order (the combo box's items).
    QStringList categoryNames() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    QMBlogPlugin &m_plugin;
    QStringList m_names;
    QList<qint64> m_indexes;
};

class QMBlogImporterController : public QObject {
    Q_OBJECT
public:
    explicit QMBlogImporterController(QMBlogPlugin &plugin, QObject *parent = nullptr);
    ~QMBlogImporterController() override;

    // The window the open panel is attached to, and the button that starts an
    // import (disabled while one is under way).
    void setBlogSetupPanel(QWidget *panel) { m_blogSetupPanel = panel; }
    void setImportButton(QAbstractButton *button);
    void setCategorySettingsPresenter(std::shared_ptr<QMBlogCategorySettingsPresenter> presenter)
    {
        m_categorySettingsPresenter = std::move(presenter);
    }

    // The open panel (one ".txt" file), as a sheet on the setup panel.
    void promptUserForFileToImport();
    // Reads the file and shows the mapping panel (also for a file without entries:
    // then empty, and finishing adds nothing).
    void importFromPath(const QString &path);
    void setupQuillmereCategories();
    void finishImport();
    void cancelImport();

    QString windowTitle() const;
    QMBlogMovableTypeImporter *importer() const { return m_importer.get(); }
    QMBlogCategoryMappingModel *mappingModel() const { return m_model; }
    // Made on first use.
    QDialog *importOptionsPanel();
    QTableView *tableView() const { return m_tableView; }
    bool isImportEnabled() const { return m_importEnabled; }

signals:
    void windowTitleChanged(const QString &title);
    void importEnabledChanged(bool enabled);

private:
    void importOptionsSheetDidEnd(int returnCode);
    void reset();
    void cleanUpImport();
    void setImportEnabled(bool enabled);

    QMBlogPlugin &m_plugin;
    QMBlogCategoryMappingModel *m_model;
    std::unique_ptr<QMBlogMovableTypeImporter> m_importer;
    std::shared_ptr<QMBlogCategorySettingsPresenter> m_categorySettingsPresenter;
    QPointer<QWidget> m_blogSetupPanel;
    QPointer<QAbstractButton> m_importButton;
    QPointer<QDialog> m_importOptionsPanel;
    QPointer<QTableView> m_tableView;
    bool m_importEnabled = true;
    bool m_ending = false;
};
