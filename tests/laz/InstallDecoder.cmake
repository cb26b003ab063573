# Installs laz-perf from the lock file into DIR with npm, unless the lock file
# installed there last time is the same. Run by ctest before the LAZ tests, so
# that building needs no network.
#   cmake -DNPM=npm -DSOURCE=tests/laz -DDIR=build/tests/laz/laz-perf -P InstallDecoder.cmake
file(MAKE_DIRECTORY ${DIR})
set(installed ${DIR}/installed-package-lock.json)
if(EXISTS ${installed} AND EXISTS ${DIR}/node_modules/laz-perf/package.json)
  file(SHA256 ${SOURCE}/package-lock.json wanted)
  file(SHA256 ${installed} have)
  if(wanted STREQUAL have)
    return()
  endif()
endif()
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DIR})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${status}): the LAZ tests need laz-perf from the npm registry")
endif()
configure_file(${SOURCE}/package-lock.json ${installed} COPYONLY)
