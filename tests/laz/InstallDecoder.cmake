# Installs laz-perf (or the npm package MODULE) from the lock file in SOURCE
# into DIR with npm, unless the lock file installed there last time is the
# same. Run by ctest before the tests that need it, so that building needs no
# network.
#   cmake -DNPM=npm -DSOURCE=tests/laz -DDIR=build/tests/laz/laz-perf -P InstallDecoder.cmake
if(NOT DEFINED MODULE)
  set(MODULE laz-perf)
endif()
file(MAKE_DIRECTORY ${DIR})
set(installed ${DIR}/installed-package-lock.json)
if(EXISTS ${installed} AND EXISTS ${DIR}/node_modules/${MODULE}/package.json)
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
  message(FATAL_ERROR "npm ci failed (${status}): the tests need ${MODULE} from the npm registry")
endif()
configure_file(${SOURCE}/package-lock.json ${installed} COPYONLY)
