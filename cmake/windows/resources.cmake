# The Windows programs carry a version resource (product, version, description) and an
# application manifest: Windows 10 and 11 as supported systems, so that the system
# does not apply the shims of older ones; asInvoker, so that no elevation is ever
# asked for; longPathAware, so that paths over 260 characters work where the system
# allows them. `code_page_utf8` adds the UTF-8 active code page, which makes the
# program's narrow strings (argv, fopen) UTF-8 on Windows 10 1903 and later.
function(tv_windows_resources target name description code_page_utf8)
  set(TV_RES_NAME ${name})
  set(TV_RES_DESCRIPTION "${description}")
  set(TV_RES_CODE_PAGE "")
  if(code_page_utf8)
    set(TV_RES_CODE_PAGE "\n      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(TV_RES_MANIFEST ${dir}/${name}.manifest)
  configure_file(${TV_WINDOWS_RESOURCE_DIR}/program.manifest.in ${TV_RES_MANIFEST} @ONLY)
  configure_file(${TV_WINDOWS_RESOURCE_DIR}/program.rc.in ${dir}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  set_source_files_properties(${dir}/${name}.rc PROPERTIES OBJECT_DEPENDS ${TV_RES_MANIFEST})
endfunction()
set(TV_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
