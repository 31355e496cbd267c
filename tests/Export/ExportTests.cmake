# The whole-site export test builds pages of the simple page plug-ins and a blog,
# so it links their code (without the bundle entry).
if(TARGET ExportTests)
  foreach(name Farpage iFrame Prosepane Mailwell Reelshelf Blog)
    target_link_libraries(ExportTests PRIVATE ${name}PluginCode)
  endforeach()
  # The blog reads its templates and strings from its built bundle.
  add_dependencies(ExportTests BlogPlugin)
endif()
