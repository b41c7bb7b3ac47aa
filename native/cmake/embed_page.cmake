# Compiles the page's files into the executable, Brotli-compressed. The page is never read
# from disk at run time.
find_program(BROTLI_TOOL brotli REQUIRED)

function(tolvane_embed_page target page_dir)
  set(files index.html styles.css first-paint.js main.js i18n.js)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/page_data.cpp)
  set(deps)
  foreach(f ${files})
    list(APPEND deps ${page_dir}/${f})
  endforeach()
  string(REPLACE ";" "|" file_list "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBROTLI=${BROTLI_TOOL} -DPAGE_DIR=${page_dir} -DFILES=${file_list}
            -DOUT=${out} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/page -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_page_run.cmake
    DEPENDS ${deps} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_page_run.cmake
    COMMENT "Compressing the page"
    VERBATIM)
  add_library(${target} STATIC ${out} ${CMAKE_CURRENT_SOURCE_DIR}/src/page/page_files.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(NOT WIN32)
    pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
    target_link_libraries(${target} PUBLIC PkgConfig::BROTLIDEC)
  endif()
endfunction()
