# Starts the program with a private home, lets it finish launching and quit,
# and checks its window and that it exits cleanly.
set(home "${CMAKE_CURRENT_BINARY_DIR}/app-home")
file(REMOVE_RECURSE "${home}")
# Its own temporary folder too: the launch purges the roots of ended instances there.
foreach(var XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME TMPDIR)
  file(MAKE_DIRECTORY "${home}/${var}")
  set(ENV{${var}} "${home}/${var}")
endforeach()
# Without a document, then with the example site open, as the run command starts it.
foreach(site "" "${EXAMPLE}")
  # A private session bus, so that no other instance takes the launch over.
  execute_process(COMMAND ${SUPPORT}/with-session-bus ${PROGRAM} --quit-after-launch ${site}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "quillmere ${site} exited with ${result}\n${out}\n${err}")
  endif()
  if(site AND err MATCHES "Could not open")
    message(FATAL_ERROR "quillmere did not open ${site}\n${err}")
  endif()
  # Its window: titled with the document's name, the page list with the site's
  # top-level rows, the first page selected with its editor shown; a new untitled
  # site without one.
  if(site)
    set(expected "Window \"Example\" visible yes, pages \\[Home, About us, Walks, Caf[^,]* stops, Walk diary, Coast weather, Contact\\], selected \"Home\", editor shown")
  else()
    set(expected "Window \"Untitled\" visible yes, pages \\[\\], selected \"\", editor none")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected}")
    message(FATAL_ERROR "quillmere ${site}: the window is not as expected (${expected})\n${err}")
  endif()
endforeach()
