# Sketches for the Arduino AVR core as Debian packages it (arduino-core-avr), built with gcc-avr
# and without the IDE: the core's sources into a static library, then the sketch (its .ino
# compiled as C++ with Arduino.h included first, as the IDE does) linked against it into an ELF
# file, the form that an emulator loads and avr-objcopy turns into a .hex for a real board.
#
#   tarvik_arduino_sketch(<target> <sketch.ino> [MCU atmega328p] [F_CPU 16000000L]
#                         [VARIANT standard])
#
# makes <target> (built by default) and sets its property ELF_FILE to the ELF file's path.
find_program(TARVIK_AVR_GCC avr-gcc REQUIRED)
find_program(TARVIK_AVR_GXX avr-g++ REQUIRED)
find_program(TARVIK_AVR_AR avr-ar REQUIRED)
set(TARVIK_ARDUINO_AVR /usr/share/arduino/hardware/arduino/avr
    CACHE PATH "The Arduino AVR core (Debian's arduino-core-avr)")
if(NOT EXISTS ${TARVIK_ARDUINO_AVR}/cores/arduino/Arduino.h)
    message(FATAL_ERROR "No Arduino AVR core at ${TARVIK_ARDUINO_AVR} (scripts/setup installs "
                        "arduino-core-avr)")
endif()

function(tarvik_arduino_sketch target ino)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "MCU;F_CPU;VARIANT" "")
    if(NOT ARG_MCU)
        set(ARG_MCU atmega328p)
    endif()
    if(NOT ARG_F_CPU)
        set(ARG_F_CPU 16000000L)
    endif()
    if(NOT ARG_VARIANT)
        set(ARG_VARIANT standard)
    endif()
    set(core ${TARVIK_ARDUINO_AVR}/cores/arduino)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
    # As the core's platform.txt has them, without link-time optimisation. gcc-avr 5.4 does not
    # define DECIMAL_DIG, which WString.cpp uses.
    set(common -mmcu=${ARG_MCU} -DF_CPU=${ARG_F_CPU} -DARDUINO=10819 -DARDUINO_AVR_UNO
        -DARDUINO_ARCH_AVR -DDECIMAL_DIG=__DECIMAL_DIG__ -Os -g -ffunction-sections
        -fdata-sections -I${core} -I${TARVIK_ARDUINO_AVR}/variants/${ARG_VARIANT})
    set(c_flags ${common} -std=gnu11)
    set(cxx_flags ${common} -std=gnu++11 -fpermissive -fno-exceptions -fno-threadsafe-statics)

    file(GLOB sources ${core}/*.c ${core}/*.cpp ${core}/*.S)
    set(objects)
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME)
        set(object ${out}/core/${name}.o)
        if(name MATCHES "\\.cpp$")
            set(command ${TARVIK_AVR_GXX} ${cxx_flags})
        elseif(name MATCHES "\\.S$")
            set(command ${TARVIK_AVR_GCC} ${common} -x assembler-with-cpp)
        else()
            set(command ${TARVIK_AVR_GCC} ${c_flags})
        endif()
        add_custom_command(OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/core
            COMMAND ${command} -c ${source} -o ${object}
            DEPENDS ${source} VERBATIM)
        list(APPEND objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${out}/libcore.a
        COMMAND ${CMAKE_COMMAND} -E rm -f ${out}/libcore.a
        COMMAND ${TARVIK_AVR_AR} rcs ${out}/libcore.a ${objects}
        DEPENDS ${objects} VERBATIM)

    get_filename_component(sketch ${ino} NAME_WE)
    set(warnings -Wall -Wextra)
    if(TARVIK_WERROR)
        list(APPEND warnings -Werror)
    endif()
    add_custom_command(OUTPUT ${out}/${sketch}.o
        COMMAND ${TARVIK_AVR_GXX} ${cxx_flags} ${warnings} -x c++ -include Arduino.h -c ${ino}
                -o ${out}/${sketch}.o
        DEPENDS ${ino} VERBATIM)
    set(elf ${out}/${sketch}.elf)
    add_custom_command(OUTPUT ${elf}
        COMMAND ${TARVIK_AVR_GCC} -mmcu=${ARG_MCU} -Os -Wl,--gc-sections -o ${elf}
                ${out}/${sketch}.o ${out}/libcore.a -lm
        DEPENDS ${out}/${sketch}.o ${out}/libcore.a VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${elf})
    set_target_properties(${target} PROPERTIES ELF_FILE ${elf})
endfunction()
