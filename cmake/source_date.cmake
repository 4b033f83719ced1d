# tarnwick_source_date_epoch(OUT SOURCE_DIR): the date that generated files
# and archives carry, in seconds since 1970: SOURCE_DATE_EPOCH where it is
# set, else the last commit's date, else 1980-01-01 (the earliest a zip holds).
# Works in a project and in a script (cmake -P).
function(tarnwick_source_date_epoch out source_dir)
  set(epoch 315532800)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    find_program(git git)
    if(git)
      execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%ct
                      OUTPUT_VARIABLE commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
      if(status EQUAL 0 AND commit_epoch MATCHES "^[0-9]+$")
        set(epoch ${commit_epoch})
      endif()
    endif()
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
