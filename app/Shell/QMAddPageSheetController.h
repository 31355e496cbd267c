#pragma once
// The add-page sheet: every installed page plug-in as a cell of an icon-mode list,
// a pop-up narrowing it to the maker's plug-ins (tag 1), other authors' (tag 2) or
// all (any other tag), a search over the plug-ins' names and authors, and the
// selected plug-in's description. Confirming hands the chosen plug-in records, in
// ascending index order, to userSelectedPlugins with the caller's context.
//
// One controller per document window, made on first use; its lists are taken from
// the registry then, so plug-ins installed later do not appear. The shown list, the
// pop-up's choice and the selection survive between showings; every dismissal
// clears the search. The description is local HTML shown without scripts and
// without loading anything from outside its own folder. Main thread.

#include "QMImageBrowserPluginWrapper.h"

#include <QObject>
#include <QPointer>
#include <QTextBrowser>
#include <QVariant>

class QComboBox;
class QDialog;
class QLineEdit;
class QListView;
class QPushButton;

// Shows local HTML: resources load only from files inside the folder of the
// page's base URL; links are not followed.
class QMLocalHTMLBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit QMLocalHTMLBrowser(QWidget *parent = nullptr);
    // `html` with `base` (a local file) as base URL.
    void setLocalHTML(const QString &html, const QString &base);
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QString m_folder;
};

class QMAddPageSheetController : public QObject {
    Q_OBJECT
public:
    enum FilterTag { kAllTag = 0, kOfficialTag = 1, kThirdPartyTag = 2 };
    static inline const QString kMakerName = QStringLiteral("Fernhollow Software");

    // Over the registry's plug-ins, or over `plugins` when given.
    explicit QMAddPageSheetController(QObject *parent = nullptr, std::optional<QList<QMPlugin>> plugins = std::nullopt);
    ~QMAddPageSheetController() override;

    // Opens the sheet window-modal on `window`; the context comes back with the
    // chosen plug-ins (true: the current page's type is to be replaced).
    void displaySheetForDocument(QWidget *window, const QVariant &contextInfo);
    // The sheet ("AddPageSheet"), made on first need.
    QDialog *window();

    // The lists, in the registry's order.
    const QList<QMImageBrowserPluginWrapper> &allItems() const { return m_allItems; }
    const QList<QMImageBrowserPluginWrapper> &officialItems() const { return m_officialItems; }
    const QList<QMImageBrowserPluginWrapper> &thirdPartyItems() const { return m_thirdPartyItems; }
    QList<QMImageBrowserPluginWrapper> shownItems() const;
    // `base` itself for an empty text, else the items whose plug-in name or author
    // holds the text, ignoring case, in base order.
    static QList<QMImageBrowserPluginWrapper> filterPlugins(const QList<QMImageBrowserPluginWrapper> &base,
                                                            const QString &text);
    // Re-filters from the pop-up and the search text, keeping the selected indexes.
    void filterPlugins();
    // The plug-ins of the selected cells in ascending index order.
    QList<QMPlugin> selectedPlugins() const;
    // Ends the sheet: 0 confirms, any other tag cancels.
    void dismissSheet(int tag);

    QListView *imageBrowserView() { return window() ? m_browser : nullptr; }
    QComboBox *popUpButton() { return window() ? m_popUp : nullptr; }
    QLineEdit *searchField() { return window() ? m_search : nullptr; }
    QMLocalHTMLBrowser *pageDescription() { return window() ? m_description : nullptr; }
    QPushButton *okButton() { return window() ? m_okButton : nullptr; }

    // The description's HTML and base file for a plug-in: its own
    // "PluginDescription/index.html" when it says it has one, else the program's
    // template with "%plugin_description%" filled in.
    static std::pair<QString, QString> descriptionForPlugin(const QMPlugin &plugin);

signals:
    void userSelectedPlugins(const QList<QMPlugin> &plugins, const QVariant &contextInfo);

private:
    void wrapPluginsForImageBrowserView(const QList<QMPlugin> &plugins);
    void setUpImageBrowserView();
    void updateBrowserAndSelection(const QList<int> &keep);
    QList<QMImageBrowserPluginWrapper> pluginsFilteredViaPopup() const;
    QList<int> selectedRows() const;
    void selectionChanged();
    void setPageDescription();

    QList<QMImageBrowserPluginWrapper> m_allItems;
    QList<QMImageBrowserPluginWrapper> m_officialItems;
    QList<QMImageBrowserPluginWrapper> m_thirdPartyItems;
    QMImageBrowserItemModel *m_model = nullptr;
    QPointer<QDialog> m_sheet;
    QListView *m_browser = nullptr;
    QComboBox *m_popUp = nullptr;
    QLineEdit *m_search = nullptr;
    QMLocalHTMLBrowser *m_description = nullptr;
    QPushButton *m_okButton = nullptr;
    QVariant m_contextInfo;
    bool m_showing = false;
};
