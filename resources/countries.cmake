# The country table: countries.sql (written by tools/countries/make_countries_sql.py) is
# turned into the SQLite file that the resource tree carries as ":res/countries.db".
# The database is built into a temporary name and renamed only when the whole script ran.
find_program(PARVELLIX_SQLITE3 sqlite3 REQUIRED)

set(countries_sql ${CMAKE_CURRENT_SOURCE_DIR}/countries.sql)
set(countries_dir ${CMAKE_CURRENT_BINARY_DIR}/countries)
set(countries_db ${countries_dir}/countries.db)
set(countries_qrc ${countries_dir}/countries.qrc)

file(MAKE_DIRECTORY ${countries_dir})
file(WRITE ${countries_dir}/countries.qrc.in
     "<RCC>\n  <qresource prefix=\"/res\">\n    <file>countries.db</file>\n  </qresource>\n</RCC>\n")

add_custom_command(
  OUTPUT ${countries_db} ${countries_qrc}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${countries_db}.tmp
  COMMAND ${PARVELLIX_SQLITE3} -bail ${countries_db}.tmp ".read ${countries_sql}"
  COMMAND ${CMAKE_COMMAND} -E rename ${countries_db}.tmp ${countries_db}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${countries_dir}/countries.qrc.in ${countries_qrc}
  DEPENDS ${countries_sql}
  COMMENT "Building the country table countries.db"
  VERBATIM)

list(APPEND PARVELLIX_GENERATED_QRC ${countries_qrc})
