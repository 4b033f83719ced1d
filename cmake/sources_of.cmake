# The sources of a target defined in another folder, as absolute paths: for a
# build of the same sources with flags of its own (the ThreadSanitizer build of
# the piece, the web page's module), without lists passed between folders.
function(tarnwick_sources_of target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(directory ${target} SOURCE_DIR)
  set(absolute)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory})
    list(APPEND absolute ${source})
  endforeach()
  set(${out} ${absolute} PARENT_SCOPE)
endfunction()
