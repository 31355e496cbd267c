#pragma once
// The FTP publisher's settings pane: server, account, password, remote folder,
// the transfer flags and the SSH key options, bound to the publisher's setters.

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QMFTPPublisher;

class QMFTPPublisherPane : public QWidget {
    Q_OBJECT
public:
    explicit QMFTPPublisherPane(QMFTPPublisher &publisher, QWidget *parent = nullptr);

    // Shows the publisher's current values.
    void reload();
    QString passwordText() const;
    QString passphraseText() const;

    QLineEdit *serverField = nullptr;
    QLineEdit *userField = nullptr;
    QLineEdit *passwordField = nullptr;
    QLineEdit *pathField = nullptr;
    QCheckBox *anonymousBox = nullptr;
    QCheckBox *saveInKeychainBox = nullptr;
    QCheckBox *passiveBox = nullptr;
    QCheckBox *sftpBox = nullptr;
    QCheckBox *publicKeyBox = nullptr;
    QLineEdit *publicKeyField = nullptr;
    QLineEdit *privateKeyField = nullptr;
    QLineEdit *passphraseField = nullptr;
    QCheckBox *savePassphraseBox = nullptr;
    QProgressBar *progressBar = nullptr;

private:
    QMFTPPublisher &m_publisher;
};
