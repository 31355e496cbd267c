set(QM_DEPENDS Themes Site)
