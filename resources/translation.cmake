# The translation ":/en.qm": lrelease turns en.ts (each IDS_ key with its English text)
# into the .qm file that the resource tree carries.
find_program(PARVELLIX_LRELEASE NAMES lrelease lrelease-qt5 PATHS /usr/lib/qt5/bin REQUIRED)

set(translation_ts ${CMAKE_CURRENT_SOURCE_DIR}/en.ts)
set(translation_dir ${CMAKE_CURRENT_BINARY_DIR}/translation)
set(translation_qm ${translation_dir}/en.qm)
set(translation_qrc ${translation_dir}/translation.qrc)

file(MAKE_DIRECTORY ${translation_dir})
file(WRITE ${translation_dir}/translation.qrc.in
     "<RCC>\n  <qresource prefix=\"/\">\n    <file>en.qm</file>\n  </qresource>\n</RCC>\n")

add_custom_command(
  OUTPUT ${translation_qm} ${translation_qrc}
  COMMAND ${PARVELLIX_LRELEASE} -silent ${translation_ts} -qm ${translation_qm}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${translation_dir}/translation.qrc.in ${translation_qrc}
  DEPENDS ${translation_ts}
  COMMENT "Building the translation en.qm"
  VERBATIM)

list(APPEND PARVELLIX_GENERATED_QRC ${translation_qrc})
