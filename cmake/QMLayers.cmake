# Layers: Platform <- FHKit <- QMKit <- app/<Subsystem> <- the program.
# Each layer is an object library that sees only its own include root and those of
# the layers it names, so including a header of a higher layer fails to compile.

# Platform headers are included as "Platform/X.h". Their include root is a folder of
# its own holding only a link to Platform/, so the source root (and with it every
# other layer) is never on a lower layer's include path.
set(QM_PLATFORM_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include/platform-root)
file(MAKE_DIRECTORY ${QM_PLATFORM_INCLUDE_ROOT})
if(NOT EXISTS ${QM_PLATFORM_INCLUDE_ROOT}/Platform)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/Platform ${QM_PLATFORM_INCLUDE_ROOT}/Platform SYMBOLIC)
endif()

# qm_add_layer(<target> DIR <folder> [INCLUDE <root>] [DEPENDS <layers>...] [LIBS <libs>...])
# Every .cpp/.h under <folder> goes into the object library <target>. Its include root
# (default <folder>) is public; DEPENDS are lower layers (their roots become visible),
# LIBS the libraries its code calls.
function(qm_add_layer target)
  cmake_parse_arguments(L "" "DIR;INCLUDE" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*.h)
  add_library(${target} OBJECT ${sources})
  if(NOT L_INCLUDE)
    set(L_INCLUDE ${L_DIR})
  endif()
  target_include_directories(${target} PUBLIC ${L_INCLUDE})
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qm_precompile(${target} ${QM_PCH_CORE})
  target_link_libraries(${target} PUBLIC ${L_DEPENDS} ${L_LIBS})
  # Objects of an object library reach only targets that link it directly, so
  # consumers collect the whole chain through this property.
  set(chain ${target})
  foreach(dep ${L_DEPENDS})
    get_target_property(dep_chain ${dep} QM_LAYER_CHAIN)
    if(dep_chain)
      list(APPEND chain ${dep_chain})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES chain)
  set_target_properties(${target} PROPERTIES QM_LAYER_CHAIN "${chain}")
endfunction()

# qm_link_layers(<target> <layers>...): links the objects of <layers> and of the app
# layers they build on (Tessarine's own layers are left to Tessarine).
function(qm_link_layers target)
  set(objects)
  foreach(layer ${ARGN})
    get_target_property(chain ${layer} QM_LAYER_CHAIN)
    list(APPEND objects ${chain})
  endforeach()
  list(REMOVE_DUPLICATES objects)
  list(REMOVE_ITEM objects ${QM_TESSARINE_LAYERS})
  # Linked directly, each layer's objects are taken once.
  target_link_libraries(${target} PRIVATE ${objects})
endfunction()

# qm_add_app_subsystems(): every folder app/<Subsystem>/ is a layer qm_<Subsystem>
# over QMKit; app/<Subsystem>/Layer.cmake, when present, names the subsystems it
# builds on with set(QM_DEPENDS ...), and its extra libraries with set(QM_LIBS ...).
function(qm_add_app_subsystems)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/app/*)
  set(pending)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      get_filename_component(name ${entry} NAME)
      list(APPEND pending ${name})
    endif()
  endforeach()
  # Define in dependency order; a cycle is an error.
  set(defined)
  set(all)
  while(pending)
    set(progress FALSE)
    foreach(name ${pending})
      set(QM_DEPENDS)
      set(QM_LIBS)
      if(EXISTS ${CMAKE_SOURCE_DIR}/app/${name}/Layer.cmake)
        include(${CMAKE_SOURCE_DIR}/app/${name}/Layer.cmake)
      endif()
      set(ready TRUE)
      foreach(dep ${QM_DEPENDS})
        if(NOT dep IN_LIST defined)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        set(deps)
        foreach(dep ${QM_DEPENDS})
          list(APPEND deps qm_${dep})
        endforeach()
        qm_add_layer(qm_${name} DIR ${CMAKE_SOURCE_DIR}/app/${name} DEPENDS Tessarine ${deps} LIBS ${QM_LIBS})
        list(APPEND defined ${name})
        list(APPEND all qm_${name})
        list(REMOVE_ITEM pending ${name})
        set(progress TRUE)
      endif()
    endforeach()
    if(NOT progress)
      message(FATAL_ERROR "app subsystems with missing or cyclic dependencies: ${pending}")
    endif()
  endwhile()
  set(QM_APP_LAYERS ${all} PARENT_SCOPE)
endfunction()
