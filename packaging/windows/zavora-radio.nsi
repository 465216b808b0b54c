; The Windows installer: ZavoraRadio-Setup-<version>.exe (make windows-installer).
;   makensis -DAPP_DIR=<build-windows/app> -DOUT_FILE=<setup.exe> -DVERSION=1.2.0 zavora-radio.nsi
; Installs for the current user only (no administrator rights) under
; %LOCALAPPDATA%\Programs\Zavora Radio. The engine keeps its data beside the
; executable there (data\, backups\, updates\), as a copy it may update
; itself. The uninstaller removes the program and keeps that data unless
; asked: the question on a normal run, /REMOVEDATA on a silent one (/S).
Unicode true
; A 64-bit installer for a 64-bit program (it also runs where only 64-bit
; programs can, as under a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !define VERSION "1.2.0"
!endif
!define PRODUCT "Zavora Radio: Live FM & World"
!define SHORT_NAME "Zavora Radio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZavoraRadio"

!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${SHORT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "Zavora"
VIAddVersionKey "LegalCopyright" "Zavora"

!define MUI_ICON "${APP_DIR}\zavora-radio.ico"
!define MUI_UNICON "${APP_DIR}\zavora-radio.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\zavora-radio.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
  SetOutPath "$INSTDIR"
  ; A running engine holds its executable: it is asked to stop first.
  File "${APP_DIR}\zavora-radio.exe"
  File "${APP_DIR}\zavora_controller.dll"
  File "${APP_DIR}\zavora-radio.ico"
  RMDir /r "$INSTDIR\ui"
  File /r "${APP_DIR}\ui"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${SHORT_NAME}"
  CreateShortCut "$SMPROGRAMS\${SHORT_NAME}\${SHORT_NAME}.lnk" "$INSTDIR\zavora-radio.exe" "" "$INSTDIR\zavora-radio.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zavora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zavora-radio.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Var RemoveData

Function un.onInit
  StrCpy $RemoveData "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  IfErrors 0 remove
  ; Asked on a normal run; a silent one keeps the data (the default answer).
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Also delete your stations, settings, recordings and backups kept in $INSTDIR?" /SD IDNO IDNO done
  remove:
  StrCpy $RemoveData "1"
  done:
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\zavora-radio.exe"
  ; the program kept by an update, and the one it moved aside
  Delete "$INSTDIR\zavora-radio.exe.bak"
  Delete "$INSTDIR\zavora-radio.exe.old"
  Delete "$INSTDIR\zavora_controller.dll"
  Delete "$INSTDIR\zavora-radio.ico"
  RMDir /r "$INSTDIR\ui"
  Delete "$SMPROGRAMS\${SHORT_NAME}\${SHORT_NAME}.lnk"
  RMDir "$SMPROGRAMS\${SHORT_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  StrCmp $RemoveData "1" 0 keep
    RMDir /r "$INSTDIR\data"
    RMDir /r "$INSTDIR\backups"
    RMDir /r "$INSTDIR\updates"
  keep:
  Delete "$INSTDIR\Uninstall.exe"
  ; Only an empty folder goes: the data stays where the engine keeps it.
  RMDir "$INSTDIR"
SectionEnd
