#pragma once
// The contact form's editor: the field list and the choices of the selected field
// as tables (rows dragged to new places), the three texts, and the options view
// with the destination, button and required-field texts and the sender fields.
// Every edit goes through the plug-in's form model.

#include "QMMailwellForm.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

class QMMailwellPlugin;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

inline const QString kContactRowsPasteBoardType = QStringLiteral("com.fernhollow.quillmere.plugin.contact.rows");
inline const QString kContactOptionRowsPasteBoardType = QStringLiteral("com.fernhollow.quillmere.plugin.contact.options.rows");

// Where a row dragged from `from` lands when dropped before row `dropRow` of
// `count` rows: the drop row, less one when it came from above; past the end, the end.
qsizetype QMMailwellDropTarget(qsizetype from, qsizetype dropRow, qsizetype count);

// The fields (label, type, required) or, with a field row set, that field's
// choices (name, value).
class QMMailwellRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Fields, Choices };
    QMMailwellRowsModel(QMMailwellPlugin *plugin, Kind kind, QObject *parent = nullptr);

    // Choices only: the field whose choices are shown (-1: none).
    void setFieldRow(int row);
    int fieldRow() const { return m_fieldRow; }
    // Re-reads the form.
    void reload();

    void addRow();
    void removeRows(QList<int> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    // An XML property list: an array holding the first row's dictionary.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) override;

private:
    QString mimeType() const;
    int count() const;
    void change(const std::function<void(QList<QMMailwellField> &fields)> &edit);

    QMMailwellPlugin *m_plugin;
    Kind m_kind;
    int m_fieldRow = -1;
    QList<QMMailwellField> m_fields;
    mutable int m_dragRow = -1;
};

class QMMailwellEditor : public QWidget {
    Q_OBJECT
public:
    explicit QMMailwellEditor(QMMailwellPlugin *plugin, QWidget *parent = nullptr);

    QMMailwellRowsModel *fieldsModel() const { return m_fields; }
    QMMailwellRowsModel *choicesModel() const { return m_choices; }
    QTableView *fieldsView() const { return m_fieldsView; }
    // True when the selected field takes choices (pop-up menu, radio buttons).
    bool optionsEnabled() const;
    // Re-reads the form into every control.
    void reload();

private:
    void selectionChanged();
    void updateOptionsAvailability();

    QMMailwellPlugin *m_plugin;
    QMMailwellRowsModel *m_fields;
    QMMailwellRowsModel *m_choices;
    QTableView *m_fieldsView;
    QTableView *m_choicesView;
    QPushButton *m_addChoice;
    QPushButton *m_removeChoice;
    QPlainTextEdit *m_header;
    QPlainTextEdit *m_footer;
    QPlainTextEdit *m_sentMessage;
};

class QMMailwellOptionsView : public QWidget {
    Q_OBJECT
public:
    explicit QMMailwellOptionsView(QMMailwellPlugin *plugin, QWidget *parent = nullptr);
    void reload();

    QLineEdit *destinationField() const { return m_sendTo; }

protected:
    // The field list may have changed while the view was hidden.
    void showEvent(QShowEvent *event) override;

private:
    QMMailwellPlugin *m_plugin;
    QLineEdit *m_sendTo;
    QLineEdit *m_submit;
    QLineEdit *m_reset;
    QLineEdit *m_requiredSymbol;
    QLineEdit *m_requiredMessage;
    QComboBox *m_name;
    QComboBox *m_email;
    QComboBox *m_subject;
    QComboBox *m_fromMode;
};
