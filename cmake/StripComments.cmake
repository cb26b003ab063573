# Run by CPack on its staging tree, after the install and before packing:
# removes the .comment section (the compilers' version strings) from the programs.
file(GLOB kdrtolas_staged_programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
if(NOT kdrtolas_staged_programs)
  message(FATAL_ERROR "no programs in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS kdrtolas_staged_programs)
  execute_process(COMMAND ${CPACK_KDRTOLAS_STRIP} --remove-section=.comment ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
