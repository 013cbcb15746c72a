# quillbay_library(NAME [DEPS lib...]): a static library of every source in the current folder.
function(quillbay_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(quillbay_${name} STATIC ${sources})
  # Folder-qualified includes only: "capture/AX.h".
  target_include_directories(quillbay_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillbay_${name} PUBLIC ${ARG_DEPS})
endfunction()

set(QUILLBAY_HEADLESS ${PROJECT_SOURCE_DIR}/scripts/headless-session)

# quillbay_test(NAME SOURCES a.cpp... LIBS lib... [DESKTOP] [DESKTOP_FLAGS --tray ...] [TIMEOUT s])
# A GoogleTest program registered with ctest. DESKTOP runs it inside scripts/headless-session.
# Every test gets its own HOME and XDG_* folders (tests/support/TestMain.cpp).
function(quillbay_test name)
  cmake_parse_arguments(ARG "DESKTOP" "TIMEOUT" "SOURCES;LIBS;DESKTOP_FLAGS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillbay_testsupport)
  if(ARG_DESKTOP)
    add_test(NAME ${name} COMMAND ${QUILLBAY_HEADLESS} ${ARG_DESKTOP_FLAGS} -- $<TARGET_FILE:${name}>)
    set(labels desktop ${ARG_LABELS})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(labels unit ${ARG_LABELS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()

# quillbay_add_subfolders([EXCEPT name...]): every folder beside the calling CMakeLists.txt that
# has a CMakeLists.txt of its own, so that a new folder needs no registration.
function(quillbay_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    get_filename_component(name ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
