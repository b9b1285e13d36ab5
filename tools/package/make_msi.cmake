# Builds the per-machine Windows Installer package from the program folder with
# wixl, then completes with msibuild what wixl does not write:
#   - the feature condition that installs the start at sign-in only with AUTOSTART
#     (it turns the feature off, never during a removal: a feature turned off
#     cannot be removed);
#   - a Start menu shortcut to the program itself (wixl makes it an advertised one);
#   - the removal of an older version before the new one is installed, so that the
#     files of the new build replace the old ones whatever their file versions;
#   - the policy's properties set right after AppSearch, before the features'
#     conditions are evaluated (wixl places them after InstallValidate);
#   - every build of 1.0.2 found as an earlier version: Windows Installer compares
#     only three numbers, so the build number decides (the launch condition on the
#     recorded build refuses an older one);
#   - the public properties of a silent install among the secure ones.
# Run with cmake -P and:
#   FOLDER    the program folder (build/windows/Tillbrio)
#   POLICIES  the Group Policy templates (tillbrio.admx and <language>/tillbrio.adml)
#   ICON      the program's icon
#   BUILD     the build number: the version is 1.0.2.<BUILD>
#   OUTPUT    the package to write
#   WORK      a folder for the generated WiX source
foreach(variable FOLDER POLICIES ICON BUILD OUTPUT WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_msi.cmake needs -D${variable}=...")
  endif()
endforeach()
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)

# Fixed forever: it is how Windows Installer knows every version as Tillbrio.
set(UPGRADE_CODE "6B0E4F36-1D2A-4C8B-9E57-3A1F2C7D8B90")
set(VERSION "1.0.2.${BUILD}")
# One product code per version, the same each time that version is built.
string(UUID PRODUCT_CODE NAMESPACE ${UPGRADE_CODE} NAME "product ${VERSION}" TYPE SHA1 UPPER)
# A component keeps its code across versions: it is the same file in the same place.
function(component_guid out name)
  string(UUID guid NAMESPACE ${UPGRADE_CODE} NAME "component ${name}" TYPE SHA1 UPPER)
  set(${out} ${guid} PARENT_SCOPE)
endfunction()
component_guid(PROGRAM_GUID "tillbrio.exe")
component_guid(POLICY_GUID "policy")
component_guid(AUTOSTART_GUID "autostart")

# wixl takes its sources relative to its working folder only: it runs in the
# root folder, and every source is written without the leading slash.
foreach(variable FOLDER POLICIES ICON)
  file(REAL_PATH "${${variable}}" ${variable})
  string(REGEX REPLACE "^/" "" ${variable}_FROM_ROOT "${${variable}}")
endforeach()

# Every file of the folder but the program, and the templates under "policies".
file(GLOB_RECURSE shipped RELATIVE "${FOLDER}" "${FOLDER}/*")
list(REMOVE_ITEM shipped "tillbrio.exe")
file(GLOB_RECURSE templates RELATIVE "${POLICIES}" "${POLICIES}/*.admx" "${POLICIES}/*.adml")
set(entries)
foreach(relative IN LISTS shipped)
  list(APPEND entries "${relative}|${FOLDER_FROM_ROOT}/${relative}")
endforeach()
foreach(relative IN LISTS templates)
  list(APPEND entries "policies/${relative}|${POLICIES_FROM_ROOT}/${relative}")
endforeach()
list(SORT entries)

# Nested Directory elements, one per folder, each holding its files' components.
set(FILES "")
set(references "")
set(open_folders "")  # the folders opened so far, as a path list
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 relative)
  list(GET parts 1 source)
  get_filename_component(parent "${relative}" DIRECTORY)
  set(parent_parts "")
  if(parent)
    string(REPLACE "/" ";" parent_parts "${parent}")
  endif()
  # Close the folders that this file is not in, then open the missing ones.
  list(LENGTH open_folders open_count)
  list(LENGTH parent_parts parent_count)
  set(common 0)
  while(common LESS open_count AND common LESS parent_count)
    list(GET open_folders ${common} a)
    list(GET parent_parts ${common} b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR common "${common} + 1")
  endwhile()
  while(open_count GREATER common)
    string(APPEND FILES "          </Directory>\n")
    list(REMOVE_AT open_folders -1)
    math(EXPR open_count "${open_count} - 1")
  endwhile()
  while(open_count LESS parent_count)
    list(GET parent_parts ${open_count} name)
    list(APPEND open_folders "${name}")
    string(JOIN "/" path ${open_folders})
    string(MD5 id "${path}")
    string(APPEND FILES "          <Directory Id=\"d${id}\" Name=\"${name}\">\n")
    math(EXPR open_count "${open_count} + 1")
  endwhile()
  string(MD5 id "${relative}")
  component_guid(guid "${relative}")
  get_filename_component(name "${relative}" NAME)
  string(APPEND FILES "          <Component Id=\"c${id}\" Guid=\"${guid}\" Win64=\"yes\">\n"
                      "            <File Id=\"f${id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
                      "          </Component>\n")
  string(APPEND references "      <ComponentRef Id=\"c${id}\"/>\n")
endforeach()
foreach(folder IN LISTS open_folders)
  string(APPEND FILES "          </Directory>\n")
endforeach()

file(MAKE_DIRECTORY "${WORK}")
set(FOLDER "${FOLDER_FROM_ROOT}")
set(ICON "${ICON_FROM_ROOT}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tillbrio.wxs.in" "${WORK}/tillbrio.wxs" @ONLY)
file(WRITE "${WORK}/files.wxs"
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
  "  <Fragment>\n    <ComponentGroup Id=\"ProgramFiles\">\n${references}    </ComponentGroup>\n  </Fragment>\n</Wix>\n")

file(REMOVE "${OUTPUT}.tmp")
get_filename_component(OUTPUT "${OUTPUT}" ABSOLUTE)
execute_process(COMMAND ${WIXL} -a x64 -o "${OUTPUT}.tmp" "${WORK}/tillbrio.wxs" "${WORK}/files.wxs"
  WORKING_DIRECTORY / RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed: ${errors}")
endif()
set(queries
  "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)"
  "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('StartAtSignIn', 0, 'AUTOSTART_VALUE <> \"1\" AND NOT REMOVE')"
  "UPDATE `Shortcut` SET `Target` = '[#Program]' WHERE `Shortcut` = 'StartMenu'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 1450 WHERE `Action` = 'RemoveExistingProducts'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 51 WHERE `Action` = 'KeepShopAddress'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 52 WHERE `Action` = 'LockOn'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 53 WHERE `Action` = 'AutoStartOn'"
  "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
  "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, `ActionProperty`) VALUES ('{${UPGRADE_CODE}}', '0.0.0', '${VERSION}', '', 769, '', 'WIX_UPGRADE_DETECTED')"
  "UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED\;WIX_UPGRADE_DETECTED\;SHOPADDRESS\;LOCKADDRESS\;AUTOSTART' WHERE `Property` = 'SecureCustomProperties'")
foreach(query IN LISTS queries)
  execute_process(COMMAND ${MSIBUILD} "${OUTPUT}.tmp" -q "${query}" RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild failed on ${query}: ${errors}")
  endif()
endforeach()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
