# What the tool carries inside its program, for both platforms' builds: the skin style sheet and
# Qt's own Simplified Chinese texts (from Debian's qt6-translations-l10n), so that a program copied
# anywhere, the static Windows one included, speaks the same language.
set(QT_ZH_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH "folder holding qtbase_zh_CN.qm")
if(NOT EXISTS ${QT_ZH_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
  message(FATAL_ERROR "qtbase_zh_CN.qm not found in ${QT_ZH_TRANSLATIONS_DIR} (Debian package qt6-translations-l10n)")
endif()

function(add_app_resources target)
  qt_add_resources(${target} "skin" PREFIX "/skin" BASE ${PROJECT_ROOT}/resources/skin
    FILES ${PROJECT_ROOT}/resources/skin/skin.qss)
  qt_add_resources(${target} "qt_translations" PREFIX "/qt_translations" BASE ${QT_ZH_TRANSLATIONS_DIR}
    FILES ${QT_ZH_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
endfunction()
