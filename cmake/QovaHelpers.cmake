# qova_folder_library(<name> [LIBS ...])
# A static library made of every .cpp file of the calling folder.
function(qova_folder_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # Nothing built here yet: an empty interface keeps the folders that link it working.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# qova_test_folder(<folder> [LIBS ...])
# One GoogleTest executable "test_<folder>" of every .cpp file in tests/<folder>.
function(qova_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  # Sources compiled once into a library of their own for several test programs.
  if(QOVA_TEST_SHARED_SOURCES)
    list(REMOVE_ITEM sources ${QOVA_TEST_SHARED_SOURCES})
  endif()
  if(NOT sources)
    return()
  endif()
  set(exe test_${folder})
  add_executable(${exe} ${sources})
  qova_unity_batches(${exe} tests/${folder})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} qova_testsupport GTest::gtest GTest::gmock)
  # Suites named "...Child" are the child processes of other tests (started by them
  # with their own environment), not tests of their own. Suites named "...KernelDevice"
  # need a kernel device (the ALSA sequencer, /dev/uhid) that containers lack: they
  # are run by hand.
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*:*KernelDevice.*"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS ${folder} ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()

# qova_unity_batches(<target> <folder in the tree>)
# Compiles each batch of the folder's files listed in cmake/UnityGroups.cmake as one unit:
# the headers every test or benchmark file includes are most of its compile time. The
# generated file names its files by their path in the tree, so the compiler cache serves it
# to any clone.
function(qova_unity_batches target folder)
  if(NOT QOVA_UNITY_BUILD)
    return()
  endif()
  string(REPLACE "/" "_" key "${folder}")
  get_target_property(target_sources ${target} SOURCES)
  set(index 0)
  foreach(batch IN LISTS QOVA_UNITY_${key})
    string(REPLACE "," ";" names "${batch}")
    set(content "// Generated from cmake/UnityGroups.cmake.\n")
    set(members "")
    foreach(name IN LISTS names)
      set(source ${CMAKE_SOURCE_DIR}/${folder}/${name})
      if(source IN_LIST target_sources)
        string(APPEND content "#include \"${folder}/${name}\"\n")
        list(APPEND members ${source})
      endif()
    endforeach()
    list(LENGTH members count)
    if(count GREATER 1)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE ${unit})
      # A test's fixture from its file's anonymous namespace is not a header's fault here.
      set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
endfunction()
