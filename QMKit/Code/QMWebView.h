#pragma once
// The kit's web views. Both serve "x-htmlpackage" URLs: the package handler is
// installed on the view's profile when the view is made.

#include "Platform/Export.h"
#include <QWebEngineView>

class TESSARINE_EXPORT QMWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit QMWebView(QWidget *parent = nullptr);
};

// The web view of the styled-text editor's HTML mode.
class TESSARINE_EXPORT QMWebEditView : public QMWebView {
    Q_OBJECT
public:
    explicit QMWebEditView(QWidget *parent = nullptr);

public slots:
    // Only logs "applyMarkupAttributeToSelection"; markup is applied in the text view.
    void applyMarkupAttributeToSelection(QObject *sender);
};
