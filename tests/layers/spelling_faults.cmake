# spelling.cmake against a small tree with one fault of each kind beside correct includes; the
# faults it reports must be exactly these, and it must fail.
#   cmake -DCHECK=<spelling.cmake> -DWORK=<scratch folder> -P spelling_faults.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/lib/a.h "#pragma once\n")
file(WRITE ${WORK}/lib/b.h "#pragma once\n#include \"a.h\"\n")
file(WRITE ${WORK}/other/d.h "#pragma once\n#include \"lib/b.h\"\n")
file(WRITE ${WORK}/other/deep/e.h "#pragma once\n#include \"other/d.h\"\n#include \"e.h\"\n")
file(WRITE ${WORK}/lib/c.cpp [[
#include "b.h"
#include "lib/a.h"
#include <lib/b.h>
#include "other/d.h"
#include "other/deep/e.h"
#include "d.h"
#include "other/D.h"
#include "QString"
#include <QString>
#include <vector>
#include "c.moc"
]])
# A build tree inside the sources is not the project's code.
file(WRITE ${WORK}/build/CMakeCache.txt "")
file(WRITE ${WORK}/build/x.cpp "#include <lib/a.h>\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
  RESULT_VARIABLE result ERROR_VARIABLE reported OUTPUT_VARIABLE printed)
string(APPEND reported "${printed}")
string(REGEX MATCHALL "(lib|other|build)/[^\n]*" found "${reported}")
set(expected
  "lib/c.cpp: #include \"lib/a.h\": a header of this folder: its file name alone"
  "lib/c.cpp: #include <lib/b.h>: a project header: quotes"
  "lib/c.cpp: #include \"d.h\": not a header of this folder: spell it <folder>/<file>.h"
  "lib/c.cpp: #include \"other/D.h\": no such project header (the folder and the file name are spelled as on disk)"
  "lib/c.cpp: #include \"QString\": not a project header: angle brackets")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults; it said:\n${reported}")
endif()
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n" found "${found}")
  string(REPLACE ";" "\n" expected "${expected}")
  message(FATAL_ERROR "reported:\n${found}\nexpected:\n${expected}")
endif()
