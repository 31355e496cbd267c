# Shell: the document window and its widgets over the document logic.
set(QM_DEPENDS Document Publishing Export Themes Site)
