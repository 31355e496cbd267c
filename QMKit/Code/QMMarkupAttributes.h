#pragma once
// The markup menu: the author's choice of markup directives, from the kit's
// "markup" property list (an array of directive dictionaries and {"separator": YES}
// entries, in menu order).

#include "Platform/Export.h"

class QMenu;
class QWidget;

class TESSARINE_EXPORT QMMarkupAttributes {
public:
    // A new menu with an item per directive: titled with its "name" localised in the
    // kit's default strings table, sending applyMarkupAttributeToSelection to the
    // focused widget (see QMFirstResponder), with the directive as its data (a
    // QVariantMap); a separator per separator entry. Empty, with a warning, when
    // the list cannot be read.
    static QMenu *setupMarkupMenu(QWidget *parent = nullptr);
};
