; The Tillbrio installer: installs for the current user only (no administrator
; rights), under %LOCALAPPDATA%\Programs\Tillbrio, with a Start menu entry and an
; uninstaller registered for that user. Built by the Windows build with:
;   makensis -DFOLDER=<laid-out folder> -DFILE_LISTS=<files.nsh> -DICON=<.ico> -DOUTFILE=<setup.exe> tillbrio.nsi
; FILE_LISTS (written with the folder by lay_out_folder.cmake) names every file
; that is installed, so that the uninstaller removes those and nothing else.
; A 64-bit installer, like the program: it runs only where Tillbrio runs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${FILE_LISTS}"

!define PRODUCT "Tillbrio"
!define VERSION "1.0.2.3"
!define PUBLISHER "Tillbrio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tillbrio"
; The WebView2 Runtime's client identifier in EdgeUpdate's registry keys.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/fr-fr/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tillbrio"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "1.0.2+3"
VIAddVersionKey /LANG=1036 "ProductVersion" "1.0.2+3"
VIAddVersionKey /LANG=1036 "LegalCopyright" "Copyright (C) 2026 Tillbrio"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The standard welcome text speaks of system files; this installer touches none.
!define MUI_WELCOMEPAGE_TEXT "Vous êtes sur le point d’installer Tillbrio ${VERSION} pour votre compte d’utilisateur. Aucun droit d’administrateur n’est nécessaire.$\r$\n$\r$\nCliquez sur Suivant pour continuer."
!define MUI_FINISHPAGE_RUN "$INSTDIR\tillbrio.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer Tillbrio"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Leaves on the stack the installed WebView2 Runtime's version, or "" when there is
; none. Microsoft documents the "pv" value under EdgeUpdate's client key: per
; machine in the 32-bit view of HKLM (WOW6432Node on 64-bit Windows), per user
; in HKCU. An empty value or 0.0.0.0 means that the runtime was removed.
Function WebView2RuntimeVersion
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  SetRegView lastused
  Exch $0
FunctionEnd

Section "Tillbrio"
  SetShellVarContext current
  !insertmacro TILLBRIO_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Tillbrio.lnk" "$INSTDIR\tillbrio.exe" "" "$INSTDIR\tillbrio.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tillbrio.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Tells the user, before the last page, where to get the runtime when it is
  ; missing. Nothing is downloaded or started: the user installs it from
  ; Microsoft's page. A silent install says nothing.
  Call WebView2RuntimeVersion
  Pop $0
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "Tillbrio a besoin du Microsoft Edge WebView2 Runtime, qui n’est pas installé sur cet ordinateur.$\r$\n$\r$\nTéléchargez-le depuis la page officielle de Microsoft :$\r$\n${WEBVIEW2_PAGE}$\r$\n$\r$\nInstallez-le, puis lancez Tillbrio." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Tillbrio.lnk"
  !insertmacro TILLBRIO_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: a folder that still holds files the user put there stays.
  RMDir "$INSTDIR"
  ; The user's own data stays: %LOCALAPPDATA%\Tillbrio\administration holds the
  ; shop's address and the site's profile (the sign-in), which a reinstall keeps.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
