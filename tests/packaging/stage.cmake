# Installs the build tree into a fresh staging root with DESTDIR, so that the
# configured prefix (named by the unit and activation files) is kept.
# Usage: cmake -DBUILD_DIR=<build tree> -DSTAGE=<staging root> -P stage.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} with DESTDIR=${STAGE} failed: ${rc}")
endif()
