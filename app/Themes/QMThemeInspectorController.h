#pragma once
// The theme inspector: a floating panel listing the style-variation groups of the
// current page's theme, each with its members, where the user switches members on
// and off (radio buttons in a group limited to one, else check boxes) and sets the
// theme's tagged colours (swatches that open the shared colour panel).
//
// Every change goes into the variation set and colour map the current page uses:
// its own, or the site master's when it follows the site style, colours keyed by
// the member's "Tag". A member's group is found by identity, so equal members of
// two groups each change their own group. Each change posts
// "kQMThemeInspectorControllerSiteThemeChanged" when the page follows the site
// style, else "kQMThemeInspectorControllerPageThemeChanged", with the document as
// object and no user info; either notice reloads the outline.
//
// Nothing is kept of the page's style data: every answer is read afresh through the
// document binding. The colour a swatch shows while it is being edited is the
// inspector's own working copy; the theme's groups are never changed.
// Main thread.

#include "QMStyleVariations.h"

#include "Platform/NotificationCenter.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>

class QLabel;
class QMTheme;
class QMThemeDocumentBinding;
class QMThemeInspectorController;
class QTreeView;
class QWidget;

// Groups, then their members; columns "name" (0) and "enabled" (1).
class QMThemeInspectorModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, EnabledColumn = 1 };
    enum Role {
        ColourRole = Qt::UserRole + 1,  // a colour member's shown colour (QColor)
        KindRole,                        // Kind of the row
    };
    enum Kind { GroupRow, RadioRow, CheckBoxRow, ColourRow };

    explicit QMThemeInspectorModel(QMThemeInspectorController &controller);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The group of a row, and its member (none for a group row).
    const QMStyleVariationGroup *groupForIndex(const QModelIndex &index) const;
    const QMStyleVariationMember *memberForIndex(const QModelIndex &index) const;
    // The groups shown, taken again from the current theme.
    void reload();

private:
    QMThemeInspectorController &m_controller;
    QMStyleVariationsPtr m_groups;
};

// The "enabled" column: radio buttons, check boxes and colour swatches, which
// answer a click.
class QMThemeInspectorEnabledColumn : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QMThemeInspectorEnabledColumn(QMThemeInspectorController &controller, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QMThemeInspectorController &m_controller;
};

class QMThemeInspectorController : public QObject {
    Q_OBJECT
public:
    explicit QMThemeInspectorController(QMThemeDocumentBinding &binding, QObject *parent = nullptr);
    ~QMThemeInspectorController() override;

    QMThemeDocumentBinding &binding() const { return m_binding; }
    QMTheme *currentTheme() const;
    QMStyleVariationsPtr currentThemeGroups() const;

    // The floating panel (made on first use), its outline and its title line.
    QWidget *panel();
    QTreeView *themeView();
    QLabel *themeViewTitle();
    QMThemeInspectorModel *model() const { return m_model; }
    // Put into the shared colour panel while a swatch is edited.
    QWidget *colorPanelAccessoryView();

    // Title "ThemeVariationsFor" with the theme's title, and the outline reloaded.
    void refresh();
    // Hides the panel when it is visible, else shows it and refreshes.
    void toggle();
    bool isVisible() const;

    // The member's "enabled" value: for a colour member its shown colour, for the
    // others whether its path is in the page's set.
    QVariant enabledValue(const QMStyleVariationGroup &group, const QMStyleVariationMember &member);
    // Applies a change of the member's "enabled" value, then posts the notice.
    void changeEnabledValue(const QMStyleVariationGroup &group, const QMStyleVariationMember &member,
                            const QVariant &value);

    // The swatch of `index` was clicked: the shared colour panel opens with its colour.
    void colorCellClicked(const QModelIndex &index);
    // The colour panel's colour becomes the remembered row's colour.
    void colorCellChanged(const QColor &colour);
    // The remembered row takes its default colour.
    void resetColourToDefaultThemeColour();
    // Every colour row shows its default colour again; the page's map is untouched.
    void resetColourCellsToDefault();
    QModelIndex lastClickedColorCellRow() const;

    // The colour string shown for a member: the working copy, else its default.
    QString colorString(const QMStyleVariationMember &member) const;

private:
    void postChange(bool site);

    QMThemeDocumentBinding &m_binding;
    QMThemeInspectorModel *m_model = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QTreeView> m_view;
    QPointer<QLabel> m_title;
    QPointer<QWidget> m_accessory;
    // Group and member position: the outline is reloaded after every change, which
    // a model index would not survive.
    int m_lastClickedGroup = -1;
    int m_lastClickedMember = -1;
    QHash<const QMStyleVariationMember *, QString> m_workingColours;
    platform::ObserverToken m_pageObserver;
    platform::ObserverToken m_siteObserver;
    QPointer<QObject> m_colourPanelConnection;
};
