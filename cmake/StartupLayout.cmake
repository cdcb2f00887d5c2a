# Start-up layout of a release build.
#
# What a start-up runs and writes would otherwise lie scattered over the
# whole binary, and each start-up would fault in (and map, by the kernel's
# fault-around) many windows of code and pages of data for a few functions
# each.  tools/startup-layout/startup.list (recorded by record.py there)
# names them in the order a start-up first touches them; with every
# function and object in its own section, a linker script made from it
# puts them first, side by side, in sections of their own ahead of the
# rest of the code, data and zeroed data.  A name `f.*` stands for the
# compiler's clones of f.
#
# tarn_startup_layout(TARGET LIBRARY) lays out TARGET, built from LIBRARY.
# It sets, in the caller's scope, TARN_STARTUP_SCRIPT (the linker script,
# when the build is laid out) and TARN_STARTUP_CHECKED (when the build is
# the kind the list is recorded from, so that a traced start-up of it must
# match the list: the startup.layout test).

set(TARN_STARTUP_LIST ${CMAKE_SOURCE_DIR}/tools/startup-layout/startup.list)

function(tarn_startup_layout target library)
  if(TARN_SANITIZE OR TARN_FUZZ OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT EXISTS ${TARN_STARTUP_LIST})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARN_STARTUP_LIST})
  file(STRINGS ${TARN_STARTUP_LIST} names REGEX "^[A-Za-z0-9_.$]+(\\.\\*)?$")
  set(text "")
  set(data "")
  set(bss "")
  foreach(n IN LISTS names)
    if(n MATCHES "^(.*)\\.\\*$")
      # The clones' own sections, and the cold parts of the function and
      # its clones.
      set(s ${CMAKE_MATCH_1})
      string(APPEND text "    *(.text.${s}.* .text.hot.${s}.* .text.unlikely.${s} .text.unlikely.${s}.*)\n")
    else()
      string(APPEND text "    *(.text.${n} .text.hot.${n} .text.unlikely.${n} .text.startup.${n})\n")
      string(APPEND data "    *(.data.${n} .data.rel.${n} .data.rel.local.${n})\n")
      string(APPEND bss "    *(.bss.${n})\n")
    endif()
  endforeach()
  # The data go after the ordinary data, not before: ahead of them they
  # would fall in the part made read-only once relocated.
  set(script ${CMAKE_BINARY_DIR}/generated/startup.ld)
  # Written only when it changes, so that configuring again relinks nothing.
  file(WRITE ${script}.new
       "/* Made from tools/startup-layout/startup.list by cmake/StartupLayout.cmake. */\n"
       "SECTIONS\n{\n  .text.tarnstart : {\n${text}  }\n}\nINSERT BEFORE .text;\n"
       "SECTIONS\n{\n  .data.tarnstart : {\n${data}  }\n}\nINSERT AFTER .data;\n"
       "SECTIONS\n{\n  .bss.tarnstart (NOLOAD) : {\n${bss}  }\n}\nINSERT BEFORE .bss;\n")
  configure_file(${script}.new ${script} COPYONLY)
  target_compile_options(${library} PRIVATE -ffunction-sections -fdata-sections)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,-T,${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  set(TARN_STARTUP_SCRIPT ${script} PARENT_SCOPE)
  # The list is recorded from a release build without a profile, which
  # changes what the compiler inlines; linked statically, the build runs
  # the same functions of its own.
  if(NOT TARN_PGO)
    set(TARN_STARTUP_CHECKED ON PARENT_SCOPE)
  endif()
endfunction()
