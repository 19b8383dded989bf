# Helpers shared by the subsystem folders.

# parvellix_library(<target> [LINK <libs...>])
# One static library per subsystem folder. Its sources are every .cpp/.h in the
# folder and its subfolders, so adding a file needs no edit here. A subfolder with a
# CMakeLists.txt of its own is a library of its own and is left out.
function(parvellix_library target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE own LIST_DIRECTORIES false CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(lists ${own})
    get_filename_component(dir ${lists} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/")
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# parvellix_tests(<folder-name> LINK <libs...>)
# Every <Name>Test.cpp in the current folder becomes one test program. Names ending in
# GuiTest.cpp need widgets and a QApplication (label "gui"); they are left out of the
# sanitizer build; E2eGuiTest.cpp are such tests labelled "e2e". CorpusTest.cpp gets the
# label "corpus", E2eTest.cpp "e2e", the rest "unit".
function(parvellix_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(file ${tests})
    get_filename_component(name ${file} NAME_WE)
    set(label unit)
    set(main parvellix_testmain_core)
    if(name MATCHES "GuiTest$")
      if(PARVELLIX_SANITIZE)
        continue()
      endif()
      set(label gui)
      if(name MATCHES "E2eGuiTest$")
        set(label e2e)
      endif()
      set(main parvellix_testmain_gui)
    elseif(name MATCHES "CorpusTest$")
      set(label corpus)
    elseif(name MATCHES "E2eTest$")
      set(label e2e)
    endif()
    set(target test_${folder}_${name})
    add_executable(${target} ${file})
    # Most test programs declare no QObject of their own: moc is run only for those that do.
    file(STRINGS ${file} declaresQObject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
    if(NOT declaresQObject)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LINK} parvellix_testsupport ${main}
                          parvellix_resources GTest::gtest GTest::gmock Qt5::Test)
    gtest_discover_tests(${target}
      TEST_PREFIX "${folder}."
      PROPERTIES LABELS ${label}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PARVELLIX_SHARED_DIR=${PARVELLIX_SHARED_DIR}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
