#pragma once
// The panel in which the user makes or edits a link of styled text: a typed
// address ("URL"), a page of the site from the document's page menu ("Page",
// sub-pages of page plug-ins included) or an asset of the plug-in's page
// ("Asset"), whether it opens in a new window, and the link's other HTML
// attributes in a table that unfolds below.
//
// It edits a copy of the link. Apply hands the copy to the delegate, which puts it
// into the text, when the panel made a new link or the copy differs from the link
// presented; Cancel discards every change, so the link stays exactly as it was.
// The page menu is filled one submenu at a time, as the user opens it, so a site
// of many pages costs only what is shown.
//
// The plug-in's page and document are found through QMPageForPlugin and
// QMDocumentForPlugin. Main thread.

#include "Platform/Export.h"
#include "QMLink.h"
#include "QMPageMenu.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QAction;
class QLineEdit;
#include <QMenu>
class QMPluginProtocol;
class QM40Document;
class QM40Page;
class QComboBox;
class QPushButton;
class QTableWidget;
class QToolButton;

class TESSARINE_EXPORT QMLinkPanelDelegate {
public:
    virtual ~QMLinkPanelDelegate() = default;
    virtual void panelCompletedWithLink(const QMLink &link) = 0;
};

class TESSARINE_EXPORT QMLinkPanel : public QDialog {
    Q_OBJECT
public:
    // Scheme pop-up items (currentLinkIndex) and targets (currentTargetIndex).
    enum LinkIndex { kURLIndex = 0, kSeparatorIndex = 1, kPageIndex = 2, kAssetIndex = 3 };
    enum TargetIndex { kSameWindow = 0, kNewWindow = 1 };
    static inline const QString kMissingPage = QStringLiteral("Missing Page !");

    // Neither is owned; the plug-in may be none (no pages and no assets offered).
    QMLinkPanel(QMLinkPanelDelegate *delegate, QMPluginProtocol *plugin, QWidget *parent = nullptr);
    ~QMLinkPanel() override;

    // Shows the panel for a copy of `link`, or for a new link (href "", not
    // internal) without one. With a parent window it is a sheet (window-modal) on it.
    void presentPanelWithLink(const std::optional<QMLink> &link, QWidget *parent = nullptr);

    // The link being edited (a copy of the one presented).
    const QMLink &currentLink() const { return m_currentLink; }
    void setCurrentLink(const QMLink &link);
    int currentLinkIndex() const;
    void setCurrentLinkIndex(int index);
    int currentTargetIndex() const;
    void setCurrentTargetIndex(int index);
    // The link's attributes as they were when presented.
    const QVariantMap &savedAttributes() const { return m_savedAttributes; }
    bool isSheet() const { return m_isSheet; }
    bool creatingLink() const { return m_creatingLink; }
    bool showingCustomLinkAttributes() const { return m_showingCustomLinkAttributes; }

    // Actions.
    void onApply();
    void onCancel();
    void schemeSelected(QAction *item);
    void pageSelected(QAction *item);
    void assetSelected(QAction *item);
    void onToggleCustomLinkAttributes();

    // The menu of the scheme pop-up, made anew: "URL", a separator, "Page" with the
    // page menu (its items made as they open), and "Asset" when the page has assets.
    QMenu *schemeMenu();
    // The typed address completed: "http://" before a bare "www" host, "mailto:"
    // before a mail address, anything else as typed.
    static QString processURLText(const QString &text);

    // Outlets, for tests and screenshots.
    QLineEdit *urlField() const { return m_urlField; }
    QPushButton *schemePopUp() const { return m_schemePopUp; }
    QComboBox *targetPopUp() const { return m_targetPopUp; }
    QTableWidget *customAttributesTable() const { return m_customAttributesTable; }
    QWidget *customAttributesView() const { return m_customAttributesView; }

    // The plug-in's unique ID, document and its page with a unique ID.
    QString uniqueID() const;
    QM40Document *document() const;
    QM40Page *pageFromPageID(const QString &pageID) const;

private:
    QMenu *pagesMenu(QMenu *parent);
    void fillMenu(QMenu *menu, const QMPageMenu &items);
    QMenu *assetsMenu(QMenu *parent);
    void reloadAttributesTable();
    void attributeEdited(int row, int column);
    void selectSchemeItem(int index);
    QString pageText(const QM40Page *page) const;

    QMLinkPanelDelegate *m_delegate = nullptr;
    QMPluginProtocol *m_plugin = nullptr;
    QMLink m_currentLink;
    QMLink m_presentedLink;
    QVariantMap m_savedAttributes;
    bool m_isSheet = false;
    bool m_creatingLink = false;
    bool m_showingCustomLinkAttributes = false;
    bool m_reloadingTable = false;

    QLineEdit *m_urlField = nullptr;
    QPushButton *m_schemePopUp = nullptr;
    QComboBox *m_targetPopUp = nullptr;
    QToolButton *m_disclosure = nullptr;
    QWidget *m_customAttributesView = nullptr;
    QTableWidget *m_customAttributesTable = nullptr;
    QPointer<QMenu> m_schemeMenu;
};
