# Compiles the page's files into the executable, Brotli-compressed. The page is never read
# from disk at run time.
find_program(BROTLI_TOOL brotli REQUIRED)

# The page's files, relative to page_dir and sorted: every document, style sheet and script in
# the folder, found again whenever one is added or removed, so that none can be left out.
function(tolvane_page_files out_var page_dir)
  file(GLOB files RELATIVE ${page_dir} CONFIGURE_DEPENDS ${page_dir}/*.html ${page_dir}/*.css
       ${page_dir}/*.js)
  list(SORT files)
  if(NOT files)
    message(FATAL_ERROR "No page files in ${page_dir}")
  endif()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(tolvane_embed_page target page_dir)
  tolvane_page_files(files ${page_dir})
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
