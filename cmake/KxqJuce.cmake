# All JUCE modules are compiled once, into one static library that every
# executable and test links. Linking the module targets straight into each
# executable would compile every module again per target.

find_package(PkgConfig REQUIRED)

# JUCE's own probes for these are optional; we need them all.
pkg_check_modules(KXQ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0 gtk+-3.0 gtk+-x11-3.0)
pkg_check_modules(KXQ_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KXQ_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(KXQ_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)

# The framework's modules and settings, shared by both copies below.
set(KXQ_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors)
set(KXQ_JUCE_HOSTING
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0)
set(KXQ_JUCE_QUIET
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# What a framework library shows the code that links it: its settings, and
# its headers as system headers (our warning flags are for our own code only).
function(kxq_framework_library target)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} SYSTEM INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

add_library(kxq_juce STATIC)

target_link_libraries(kxq_juce
    PRIVATE
        ${KXQ_JUCE_MODULES}
        juce::juce_cryptography
    PUBLIC
        PkgConfig::KXQ_WEBKIT
        PkgConfig::KXQ_CURL
        PkgConfig::KXQ_CODECS
        PkgConfig::KXQ_IMAGES)

target_compile_definitions(kxq_juce
    PUBLIC
        ${KXQ_JUCE_HOSTING}
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        ${KXQ_JUCE_QUIET}
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
kxq_framework_library(kxq_juce)

find_package(Threads REQUIRED)
target_link_libraries(kxq_juce PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# The same modules for the small helper programs that start once per file or
# request (KXQStudioScan, KXQStudioSpeech), where start-up is most of the work:
# built without the URL code (libcurl brings some thirty shared libraries, TLS
# and Kerberos among them, each loaded, bound and initialised at every start)
# and without the web browser, with every function in a section of its own so
# that the linker (--gc-sections) keeps only what a helper calls. Each module
# is an object of its own in the archive: a helper takes in only the modules
# it uses, and with them only their shared libraries.
add_library(kxq_juce_lean STATIC)
target_link_libraries(kxq_juce_lean PRIVATE ${KXQ_JUCE_MODULES})
target_compile_definitions(kxq_juce_lean
    PUBLIC
        ${KXQ_JUCE_HOSTING}
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        ${KXQ_JUCE_QUIET})
kxq_framework_library(kxq_juce_lean)
target_compile_options(kxq_juce_lean PRIVATE -ffunction-sections -fdata-sections)
# The framework as Debian builds it reads PNG, JPEG, FLAC and Ogg Vorbis with
# the system libraries.
target_link_libraries(kxq_juce_lean PUBLIC PkgConfig::KXQ_CODECS PkgConfig::KXQ_IMAGES Threads::Threads ${CMAKE_DL_LIBS})
