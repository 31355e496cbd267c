set(QM_DEPENDS Site Themes Export)
