# Script mode: zips the page folder SITE_DIR, with the bridge shim SHIM at
# the archive's root as "kxq-bridge.js", into OUTPUT.
#   cmake -DSITE_DIR=... -DSHIM=... -DSTAGING=... -DOUTPUT=... -P MakeWebArchive.cmake

file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}")
file(COPY "${SITE_DIR}/" DESTINATION "${STAGING}")
file(COPY_FILE "${SHIM}" "${STAGING}/kxq-bridge.js")

file(GLOB_RECURSE entries RELATIVE "${STAGING}" "${STAGING}/*")
list(SORT entries)

file(REMOVE "${OUTPUT}.tmp")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}.tmp" --format=zip --mtime=2026-01-01 -- ${entries}
    WORKING_DIRECTORY "${STAGING}"
    RESULT_VARIABLE failed)

if(failed)
    message(FATAL_ERROR "Could not make the page archive ${OUTPUT}")
endif()

file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
