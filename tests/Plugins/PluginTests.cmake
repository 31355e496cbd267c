# Tests of the page plug-in bundles (area Plugins, binary PluginsTests), included
# from tests/CMakeLists.txt. A bundle's code (its objects without the entry file,
# <Name>PluginCode) is linked into the test binary like the bundle with Tessarine,
# plus the document and export layers the tests store and export pages with.
set(QM_PLUGINS_UNDER_TEST Reelshelf Farpage iFrame Prosepane Mailwell Snapshelf Blog)

qm_add_test_area(Plugins qm_Document qm_Export)
if(TARGET PluginsTests)
  foreach(name ${QM_PLUGINS_UNDER_TEST})
    target_link_libraries(PluginsTests PRIVATE ${name}PluginCode)
  endforeach()
  # Item models are checked with QAbstractItemModelTester.
  target_link_libraries(PluginsTests PRIVATE qm_qt_test)
  # Pages are exported with the exporter tests' fixtures.
  target_sources(PluginsTests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Export/ExportTestSupport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Export/ExportTestSupport.h)
  target_include_directories(PluginsTests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Export)
  # The launch scan runs in a child over the built bundles.
  file(GLOB bundle_folders LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/Plugins/*)
  foreach(folder ${bundle_folders})
    get_filename_component(bundle ${folder} NAME)
    if(TARGET ${bundle}Plugin)
      add_dependencies(PluginsTests ${bundle}Plugin)
    endif()
  endforeach()
endif()
