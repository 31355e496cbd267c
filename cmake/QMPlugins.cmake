# Page plug-in bundles on Linux:
#   <Name>.qmplugin/Contents/Info.plist
#   <Name>.qmplugin/Contents/Linux/lib<Name>.so   (linked against Tessarine only)
#   <Name>.qmplugin/Contents/Resources/           (copied from the folder's Resources/)
include_guard(GLOBAL)

# Where the program looks for its built-in plug-ins: <program>/../lib/quillmere/PlugIns.
set(QM_PLUGINS_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/quillmere/PlugIns)

# qm_add_plugin_bundle(<Name> DIR <folder> [TARGET <target>] [OUTPUT_DIRECTORY <dir>]
#                      [SOURCES <files>...] [DEFINITIONS <defs>...] [LIBS <libs>...])
# Builds the bundle <Name>.qmplugin from <folder>: every .cpp/.h in it (or SOURCES),
# its Info.plist.in configured with @QM_PLUGIN_NAME@ and @QM_PLUGIN_VERSION@ (the
# project version), and its Resources/ folder when it has one. The target is
# <Name>Plugin unless TARGET names another; the bundle goes into OUTPUT_DIRECTORY,
# by default QM_PLUGINS_OUTPUT_DIRECTORY.
function(qm_add_plugin_bundle name)
  cmake_parse_arguments(B "" "DIR;TARGET;OUTPUT_DIRECTORY" "SOURCES;DEFINITIONS;LIBS" ${ARGN})
  if(NOT B_DIR)
    message(FATAL_ERROR "qm_add_plugin_bundle(${name}): DIR is required")
  endif()
  if(NOT B_TARGET)
    set(B_TARGET ${name}Plugin)
  endif()
  if(NOT B_OUTPUT_DIRECTORY)
    set(B_OUTPUT_DIRECTORY ${QM_PLUGINS_OUTPUT_DIRECTORY})
  endif()
  if(NOT B_SOURCES)
    file(GLOB_RECURSE B_SOURCES CONFIGURE_DEPENDS ${B_DIR}/*.cpp ${B_DIR}/*.h)
  endif()
  set(contents ${B_OUTPUT_DIRECTORY}/${name}.qmplugin/Contents)

  # The code (all but the entry file, which only a loaded bundle has) is compiled
  # once, into <target>Code, for the bundle and for what builds it in (the plug-in
  # tests, the example maker).
  set(code_sources ${B_SOURCES})
  list(FILTER code_sources EXCLUDE REGEX "Entry\\.cpp$")
  set(entry_sources ${B_SOURCES})
  list(FILTER entry_sources INCLUDE REGEX "Entry\\.cpp$")
  add_library(${B_TARGET}Code OBJECT ${code_sources})
  target_compile_options(${B_TARGET}Code PRIVATE ${QM_WARNINGS})
  target_compile_definitions(${B_TARGET}Code PUBLIC ${B_DEFINITIONS})
  target_include_directories(${B_TARGET}Code PUBLIC ${B_DIR})
  set_target_properties(${B_TARGET}Code PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qm_precompile(${B_TARGET}Code ${QM_PCH_CORE})
  # Tessarine only: a plug-in never links against the program.
  target_link_libraries(${B_TARGET}Code PUBLIC Tessarine ${B_LIBS})

  # A target needs a source of its own; a bundle in one file has only its objects.
  add_library(${B_TARGET} MODULE ${entry_sources} $<TARGET_OBJECTS:${B_TARGET}Code>)
  target_compile_options(${B_TARGET} PRIVATE ${QM_WARNINGS})
  target_compile_definitions(${B_TARGET} PRIVATE ${B_DEFINITIONS})
  target_include_directories(${B_TARGET} PRIVATE ${B_DIR})
  target_link_libraries(${B_TARGET} PRIVATE Tessarine ${B_LIBS})
  set_target_properties(${B_TARGET} PROPERTIES
    PREFIX "lib" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${contents}/Linux)

  set(QM_PLUGIN_NAME ${name})
  set(QM_PLUGIN_VERSION ${PROJECT_VERSION})
  configure_file(${B_DIR}/Info.plist.in ${contents}/Info.plist @ONLY)
  if(IS_DIRECTORY ${B_DIR}/Resources)
    add_custom_command(TARGET ${B_TARGET} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${B_DIR}/Resources ${contents}/Resources)
  endif()

  # The program's own bundles are installed as they are laid out in the build tree;
  # test bundles (built elsewhere) are not.
  if(B_OUTPUT_DIRECTORY STREQUAL QM_PLUGINS_OUTPUT_DIRECTORY)
    set(installed lib/quillmere/PlugIns/${name}.qmplugin/Contents)
    # From Contents/Linux up to <prefix>/lib, where Tessarine is.
    set_target_properties(${B_TARGET} PROPERTIES INSTALL_RPATH "$ORIGIN/../../../../..")
    install(TARGETS ${B_TARGET} LIBRARY DESTINATION ${installed}/Linux)
    install(FILES ${contents}/Info.plist DESTINATION ${installed})
    if(IS_DIRECTORY ${B_DIR}/Resources)
      install(DIRECTORY ${B_DIR}/Resources DESTINATION ${installed})
    endif()
  endif()
endfunction()
