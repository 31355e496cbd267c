#include "QMFTPPublisherPane.h"

#include "QMFTPPublisher.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
QString T(const char *key) { return QMPublishingStrings::localized(key); }
}

QMFTPPublisherPane::QMFTPPublisherPane(QMFTPPublisher &publisher, QWidget *parent)
    : QWidget(parent), m_publisher(publisher)
{
    auto *form = new QFormLayout;
    serverField = new QLineEdit(this);
    userField = new QLineEdit(this);
    passwordField = new QLineEdit(this);
    passwordField->setEchoMode(QLineEdit::Password);
    pathField = new QLineEdit(this);
    form->addRow(T("FTPServerLabel"), serverField);
    form->addRow(T("FTPUserLabel"), userField);
    form->addRow(T("FTPPasswordLabel"), passwordField);
    form->addRow(T("FTPPathLabel"), pathField);
    anonymousBox = new QCheckBox(T("FTPAnonymousLabel"), this);
    saveInKeychainBox = new QCheckBox(T("FTPSaveInKeychainLabel"), this);
    passiveBox = new QCheckBox(T("FTPPassiveModeLabel"), this);
    sftpBox = new QCheckBox(T("FTPUseSFTPLabel"), this);

    auto *keys = new QGroupBox(T("FTPAdvancedOptionsLabel"), this);
    auto *keyForm = new QFormLayout(keys);
    publicKeyBox = new QCheckBox(T("FTPPublicKeyAuthenticationLabel"), keys);
    publicKeyField = new QLineEdit(keys);
    privateKeyField = new QLineEdit(keys);
    passphraseField = new QLineEdit(keys);
    passphraseField->setEchoMode(QLineEdit::Password);
    savePassphraseBox = new QCheckBox(T("FTPSavePassphraseLabel"), keys);
    keyForm->addRow(publicKeyBox);
    keyForm->addRow(T("FTPPublicKeyLabel"), publicKeyField);
    keyForm->addRow(T("FTPPrivateKeyLabel"), privateKeyField);
    keyForm->addRow(T("FTPPassphraseLabel"), passphraseField);
    keyForm->addRow(savePassphraseBox);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QWidget *box : {static_cast<QWidget *>(anonymousBox), static_cast<QWidget *>(saveInKeychainBox),
                         static_cast<QWidget *>(passiveBox), static_cast<QWidget *>(sftpBox),
                         static_cast<QWidget *>(keys), static_cast<QWidget *>(progressBar)})
        layout->addWidget(box);

    connect(serverField, &QLineEdit::editingFinished, this, [this] {
        m_publisher.setServer(serverField->text());
        m_publisher.serverDidEndEditing();
        reload();
    });
    connect(userField, &QLineEdit::editingFinished, this, [this] { m_publisher.setUser(userField->text()); });
    connect(passwordField, &QLineEdit::editingFinished, this,
            [this] { m_publisher.setPassword(passwordField->text()); });
    connect(pathField, &QLineEdit::editingFinished, this, [this] {
        if (pathField->text() != m_publisher.path()) {
            m_publisher.setPath(pathField->text());
            m_publisher.broadcastChanged();
        }
    });
    connect(anonymousBox, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setAnonymous(on); });
    connect(saveInKeychainBox, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setSaveInKeychain(on); });
    connect(passiveBox, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setPassiveMode(on); });
    connect(sftpBox, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setSftp(on); });
    connect(publicKeyBox, &QCheckBox::toggled, this, [this](bool on) {
        m_publisher.setEnablePublicKeyAuthentication(on);
        reload();
    });
    connect(publicKeyField, &QLineEdit::editingFinished, this,
            [this] { m_publisher.setPublicKeyPath(publicKeyField->text()); });
    connect(privateKeyField, &QLineEdit::editingFinished, this,
            [this] { m_publisher.setPrivateKeyPath(privateKeyField->text()); });
    connect(passphraseField, &QLineEdit::editingFinished, this,
            [this] { m_publisher.setPrivateKeyPassphrase(passphraseField->text()); });
    connect(savePassphraseBox, &QCheckBox::toggled, this,
            [this](bool on) { m_publisher.setPrivateKeyPassphraseSaveInKeychain(on); });
    connect(&m_publisher, &QMFTPPublisher::progressChanged, progressBar,
            [this](double percent) { progressBar->setValue(int(percent)); });
    reload();
}

void QMFTPPublisherPane::reload()
{
    const QSignalBlocker blocks[] = {QSignalBlocker(anonymousBox), QSignalBlocker(saveInKeychainBox),
                                     QSignalBlocker(passiveBox), QSignalBlocker(sftpBox),
                                     QSignalBlocker(publicKeyBox), QSignalBlocker(savePassphraseBox)};
    serverField->setText(m_publisher.server());
    userField->setText(m_publisher.user());
    passwordField->setText(m_publisher.password());
    pathField->setText(m_publisher.path());
    anonymousBox->setChecked(m_publisher.anonymous());
    saveInKeychainBox->setChecked(m_publisher.saveInKeychain());
    passiveBox->setChecked(m_publisher.passiveMode());
    sftpBox->setChecked(m_publisher.sftp());
    publicKeyBox->setChecked(m_publisher.enablePublicKeyAuthentication());
    publicKeyField->setText(m_publisher.publicKeyPath().value_or(QString()));
    privateKeyField->setText(m_publisher.privateKeyPath().value_or(QString()));
    passphraseField->setText(m_publisher.privateKeyPassphrase());
    savePassphraseBox->setChecked(m_publisher.privateKeyPassphraseSaveInKeychain());
}

QString QMFTPPublisherPane::passwordText() const { return passwordField->text(); }
QString QMFTPPublisherPane::passphraseText() const { return passphraseField->text(); }
