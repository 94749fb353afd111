# Packs a setup program: the installer program with a zip archive of the program folder (the main
# program, the repair tool, the icon set) and the desktop entry appended, then the archive's size
# in 20 decimal digits and the mark the installer looks for. The programs are stripped copies.
#   cmake -DSETUP= -DPROGRAM= -DMENDER= -DICON_DIR= -DICONS= -DDESKTOP= -DSTRIP= -DSTAGE= -DOUT= -P pack.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/icons)
file(COPY_FILE ${PROGRAM} ${STAGE}/tovrik-sightdeck)
file(COPY_FILE ${MENDER} ${STAGE}/tovrik-mender)
file(COPY_FILE ${DESKTOP} ${STAGE}/net.tovrik.sightdeck.desktop)
foreach(icon ${ICONS})
  file(COPY_FILE ${ICON_DIR}/${icon} ${STAGE}/icons/${icon})
endforeach()
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/tovrik-sightdeck ${STAGE}/tovrik-mender COMMAND_ERROR_IS_FATAL ANY)
endif()
set(archive ${STAGE}.zip)
file(REMOVE ${archive})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip
                  tovrik-sightdeck tovrik-mender icons net.tovrik.sightdeck.desktop
                WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${archive} size)
string(LENGTH "${size}" digits)
math(EXPR pad "20 - ${digits}")
string(REPEAT "0" ${pad} zeros)
file(WRITE ${STAGE}.trailer "${zeros}${size}TSDSETUP")
execute_process(COMMAND cat ${SETUP} ${archive} ${STAGE}.trailer OUTPUT_FILE ${OUT}.tmp COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${OUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUT}.tmp ${OUT})
file(REMOVE_RECURSE ${STAGE} ${archive} ${STAGE}.trailer)
