# The whole-site export test builds pages of the simple page plug-ins, so their
# code is built into ExportTests from their sources (without the bundle entry).
if(TARGET ExportTests)
  foreach(name Farpage iFrame Prosepane Mailwell Reelshelf)
    file(GLOB plugin_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Plugins/${name}/*.cpp ${CMAKE_SOURCE_DIR}/Plugins/${name}/*.h)
    list(FILTER plugin_sources EXCLUDE REGEX "Entry\\.cpp$")
    target_sources(ExportTests PRIVATE ${plugin_sources})
    target_include_directories(ExportTests PRIVATE ${CMAKE_SOURCE_DIR}/Plugins/${name})
  endforeach()
endif()
