# The page archive StudioWeb: the page folder KXQ_WEB_SITE_DIR plus the
# bridge shim, zipped at build time and embedded with the framework's
# binary-data generator as StudioWeb::StudioWeb_zip. The target is a plain
# static library: it compiles no JUCE code.

# KXQ_WEB_SITE_DIR (the built page folder) and KXQ_WEB_SITE_DEPENDS (what
# the archive waits for, such as the page build's index.html) are set by the
# caller, resources/CMakeLists.txt.
if(NOT KXQ_WEB_SITE_DIR)
    message(FATAL_ERROR "KXQ_WEB_SITE_DIR names no page folder")
endif()

set(KXQ_WEB_SHIM "${PROJECT_SOURCE_DIR}/resources/bridge/kxq-bridge.js")

function(kxq_add_web_archive target)
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(zip "${work}/StudioWeb.zip")
    set(generated "${work}/code")
    file(MAKE_DIRECTORY "${generated}")

    # A page build names its files after their contents and removes the old
    # ones: its stamp (KXQ_WEB_SITE_DEPENDS) stands for them, as a list made
    # at configure time would name files that are gone after the next build.
    if(KXQ_WEB_SITE_DEPENDS)
        set(site_files "")
    else()
        file(GLOB_RECURSE site_files CONFIGURE_DEPENDS "${KXQ_WEB_SITE_DIR}/*")
    endif()

    add_custom_command(OUTPUT "${zip}"
        COMMAND "${CMAKE_COMMAND}" -DSITE_DIR=${KXQ_WEB_SITE_DIR} -DSHIM=${KXQ_WEB_SHIM}
            -DSTAGING=${work}/site -DOUTPUT=${zip} -P "${PROJECT_SOURCE_DIR}/cmake/MakeWebArchive.cmake"
        DEPENDS ${site_files} "${KXQ_WEB_SHIM}" "${PROJECT_SOURCE_DIR}/cmake/MakeWebArchive.cmake" ${KXQ_WEB_SITE_DEPENDS}
        COMMENT "Zipping the page archive"
        VERBATIM)

    file(WRITE "${work}/input_file_list" "${zip}\n")

    add_custom_command(OUTPUT "${generated}/BinaryData1.cpp" "${generated}/StudioWeb.h"
        COMMAND juce::juceaide binarydata StudioWeb StudioWeb.h "${generated}" "${work}/input_file_list"
        DEPENDS "${zip}" "${work}/input_file_list"
        COMMENT "Embedding the page archive"
        VERBATIM)

    add_library(${target} STATIC "${generated}/BinaryData1.cpp")
    target_include_directories(${target} INTERFACE "${generated}")
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()
