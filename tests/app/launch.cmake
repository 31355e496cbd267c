# Starts the program, lets it finish launching and quit, and checks that it exits cleanly.
execute_process(COMMAND ${PROGRAM} --quit-after-launch
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quillmere exited with ${result}\n${out}\n${err}")
endif()
