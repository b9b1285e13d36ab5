# Lays out the Windows folder that is copied as it stands to a PC or packed by the
# installer, and writes the installer's file lists to match it.
# Run with cmake -P and:
#   FOLDER     the folder to (re)create
#   PROGRAM    tillbrio.exe
#   APP        the application library, shipped as data\app.so
#   FONTS      the fonts folder, shipped as data\fonts
#   LIBRARIES  the DLLs that go beside the program, separated by |
#   FILE_LISTS the NSIS include to write: TILLBRIO_INSTALL_FILES, TILLBRIO_UNINSTALL_FILES
foreach(variable FOLDER PROGRAM APP FONTS LIBRARIES FILE_LISTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "lay_out_folder.cmake needs -D${variable}=...")
  endif()
endforeach()

string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")

# Start from nothing, so that a file dropped from the product does not linger.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/data/fonts")
file(COPY "${PROGRAM}" ${LIBRARIES} DESTINATION "${FOLDER}")
file(COPY_FILE "${APP}" "${FOLDER}/data/app.so")
file(GLOB fonts "${FONTS}/*")
if(NOT fonts)
  message(FATAL_ERROR "no fonts in ${FONTS}")
endif()
file(COPY ${fonts} DESTINATION "${FOLDER}/data/fonts")

# The installer installs exactly these files and its uninstaller removes exactly
# these, so that it never deletes anything that it did not put there.
file(GLOB_RECURSE shipped RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT shipped)
set(install "!macro TILLBRIO_INSTALL_FILES\n")
set(uninstall "!macro TILLBRIO_UNINSTALL_FILES\n")
set(folders "")
set(last_parent "-")
foreach(relative IN LISTS shipped)
  get_filename_component(parent "${relative}" DIRECTORY)
  string(REPLACE "/" "\\" windows_parent "${parent}")
  string(REPLACE "/" "\\" windows_relative "${relative}")
  if(NOT parent STREQUAL last_parent)
    if(parent STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\\${windows_parent}\"\n")
      list(APPEND folders "${windows_parent}")
    endif()
    set(last_parent "${parent}")
  endif()
  string(APPEND install "  File \"${FOLDER}/${relative}\"\n")
  string(APPEND uninstall "  Delete \"$INSTDIR\\${windows_relative}\"\n")
endforeach()
# Deepest folders first; RMDir without /r leaves a folder that still holds anything.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  string(APPEND uninstall "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
string(APPEND install "  SetOutPath \"$INSTDIR\"\n!macroend\n")
string(APPEND uninstall "!macroend\n")
file(WRITE "${FILE_LISTS}" "${install}${uninstall}")
