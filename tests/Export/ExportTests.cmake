# The whole-site export test builds pages of the simple page plug-ins, so it links
# their code (without the bundle entry).
if(TARGET ExportTests)
  foreach(name Farpage iFrame Prosepane Mailwell Reelshelf)
    target_link_libraries(ExportTests PRIVATE ${name}PluginCode)
  endforeach()
endif()
