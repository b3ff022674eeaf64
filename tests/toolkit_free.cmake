# Fails when a C or C++ source outside the window's folders includes a Qt header: the core
# modules, startup/, the service and the tools build where Qt is absent.
# Usage: cmake -DSOURCE_DIR=<source tree> -P toolkit_free.cmake
# The window's folders: app/, tests/app/, bench/app/. Build trees inside the source tree (any
# folder with a CMakeCache.txt) are not sources.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
    message(FATAL_ERROR "SOURCE_DIR does not name the source tree: '${SOURCE_DIR}'")
endif()

set(window_folders app tests/app bench/app)
set(patterns *.c *.cc *.cpp *.cxx *.h *.hh *.hpp *.hxx *.inc *.ino)

# The folders to search: every top folder but the window's, hidden ones and build trees; inside
# tests/ and bench/, every folder but app/.
set(roots "")
file(GLOB tops LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${top}" OR top MATCHES "^\\." OR top IN_LIST window_folders
       OR EXISTS "${SOURCE_DIR}/${top}/CMakeCache.txt")
        continue()
    endif()
    list(APPEND roots "${top}")
endforeach()

set(files "")
foreach(root IN LISTS roots)
    foreach(pattern IN LISTS patterns)
        file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${root}/${pattern}")
        list(APPEND files ${found})
    endforeach()
endforeach()
# The sources at the top of the tree, if any.
foreach(pattern IN LISTS patterns)
    file(GLOB found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${pattern}")
    list(APPEND files ${found})
endforeach()

# <QWidget>, <QtCore/QObject>, <QtWidgets>, "QDialog": a Qt class or module header.
set(qt_include "#[ \t]*include[ \t]*[<\"]Q[A-Za-z0-9_]*(/[^>\"]*)?[>\"]")
set(offenders "")
set(checked 0)
foreach(file IN LISTS files)
    foreach(folder IN LISTS window_folders)
        if(file MATCHES "^${folder}/")
            set(file "")
            break()
        endif()
    endforeach()
    if(file STREQUAL "")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "${qt_include}")
    foreach(line IN LISTS lines)
        list(APPEND offenders "${file}: ${line}")
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()
if(offenders)
    list(JOIN offenders "\n  " text)
    message(FATAL_ERROR "a window toolkit header outside app/:\n  ${text}")
endif()
message(STATUS "${checked} sources outside app/ include no window toolkit header")
