# The Brotli format's fixed data for the built-in decoder (src/page/brotli_decode.cpp): a small
# tool, compiled for the build machine even when cross-compiling, writes it out of the build
# machine's libbrotlicommon. Sets out_var to the generated source.
function(tolvane_brotli_tables out_var)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/brotli_tables.cpp)
  set(tool_source ${PROJECT_SOURCE_DIR}/src/page/brotli_tables_gen.c)
  set(tool ${CMAKE_CURRENT_BINARY_DIR}/brotli_tables_gen)
  find_program(TOLVANE_HOST_CC NAMES cc gcc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${TOLVANE_HOST_CC} -O2 -Wall -Wextra -o ${tool} ${tool_source} -lbrotlicommon
    COMMAND ${tool} ${out}
    DEPENDS ${tool_source}
    COMMENT "Writing the Brotli dictionary and transforms"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
