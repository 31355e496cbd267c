# The whole-site export test builds pages of the simple page plug-ins, a blog and
# a photo album, so it links their code (without the bundle entry).
if(TARGET ExportTests)
  foreach(name Farpage iFrame Prosepane Mailwell Reelshelf Blog Snapshelf)
    target_link_libraries(ExportTests PRIVATE ${name}PluginCode)
  endforeach()
  # The blog and the album read their templates and strings from their built bundles.
  add_dependencies(ExportTests BlogPlugin SnapshelfPlugin)
  # The album's photos are made with the album tests' helper.
  target_include_directories(ExportTests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Plugins)
endif()
