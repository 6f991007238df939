# Installs the build tree into a fresh staging root with DESTDIR, keeping the
# configured prefix or, with -DPREFIX=..., as `cmake --install --prefix` does.
# Usage: cmake -DBUILD_DIR=<build tree> -DSTAGE=<staging root> [-DPREFIX=<prefix>] -P stage.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
set(prefix_arguments)
if(PREFIX)
  set(prefix_arguments --prefix "${PREFIX}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" ${prefix_arguments}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} ${prefix_arguments} with DESTDIR=${STAGE} failed: ${rc}")
endif()
