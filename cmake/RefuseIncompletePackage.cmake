# Read by cpack (CPACK_PROJECT_CONFIG_FILE, cmake/Packaging.cmake) in a build
# folder configured without a part that the package holds.
list(TRANSFORM CPACK_ZUV_PARTS_LEFT_OUT APPEND =ON OUTPUT_VARIABLE switches_on)
list(TRANSFORM switches_on PREPEND -D)
list(JOIN switches_on " " switches_on)
list(JOIN CPACK_ZUV_PARTS_LEFT_OUT ", " switches_off)
message(FATAL_ERROR "Il pacchetto contiene il firmware del ponte seriale e zuv-robot-remoto, ma "
                    "questa cartella di compilazione è configurata senza ${switches_off}: fai il "
                    "pacchetto con make deb, oppure riconfigura con ${switches_on} e ricompila")
