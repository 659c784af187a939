# Flags for the project's own targets (never for the JUCE library).
add_library(kxq_warnings INTERFACE)
target_compile_options(kxq_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-missing-field-initializers -Wno-unused-parameter)
