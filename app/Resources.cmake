# What the tool carries inside its program, for both platforms' builds: the skin style sheet.
function(add_app_resources target)
  qt_add_resources(${target} "skin" PREFIX "/skin" BASE ${PROJECT_ROOT}/resources/skin
    FILES ${PROJECT_ROOT}/resources/skin/skin.qss)
endfunction()
