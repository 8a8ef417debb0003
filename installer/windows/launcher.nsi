; ZorLauncherSetup.exe: a per-user install of ZorLauncher.exe (no administrator rights, so that
; the launcher can replace its own executable when it updates itself). Built by make_setup.sh,
; which passes VERSION, LAUNCHER_EXE, RESOURCES, OUTFILE and, for an operator's own server,
; LAUNCHER_JSON. Silent with /S; the uninstaller removes the launcher's data only when asked
; (silently: /REMOVEDATA).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Zorvane KL"
; The self-update writes DisplayVersion into this entry: the name must stay as it is.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\{3F9A2C71-8B4E-4D06-A5C2-7E1D9B04F6A3}_is1"
!define INSTANCE_MUTEX "Local\Zorvane-KL-Launcher"
!define DATA_FOLDER "$APPDATA\Zorvane\KL Launcher"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Zorvane KL Launcher"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "Zorvane"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© Zorvane"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"

!define MUI_ICON "${RESOURCES}\icon.ico"
!define MUI_UNICON "${RESOURCES}\icon.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\ZorLauncher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A running launcher holds its single-instance mutex; its files cannot be replaced or removed
; then. Asks to close it until it is closed or the user gives up (silently: gives up).
!macro WaitForClosedLauncher un
Function ${un}WaitForClosedLauncher
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} сейчас запущен. Закройте лоадер и нажмите «Повтор»." /SD IDCANCEL IDRETRY +2
    ${Break}
  ${Loop}
  SetErrorLevel 3
  Quit
FunctionEnd
!macroend
!insertmacro WaitForClosedLauncher ""
!insertmacro WaitForClosedLauncher "un."

Function .onInit
  Call WaitForClosedLauncher
FunctionEnd

Section "${PRODUCT}" SecLauncher
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=ZorLauncher.exe" "${LAUNCHER_EXE}"
!ifdef LAUNCHER_JSON
  File "/oname=launcher.json" "${LAUNCHER_JSON}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ZorLauncher.exe" "" "$INSTDIR\ZorLauncher.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zorvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ZorLauncher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\ZorLauncher.exe" "" "$INSTDIR\ZorLauncher.exe" 0
SectionEnd

Function un.onInit
  Call un.WaitForClosedLauncher
FunctionEnd

; Only the launcher's own files: a game folder chosen inside the program folder stays whole.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\ZorLauncher.exe"
  Delete "$INSTDIR\ZorLauncher.new.exe"
  Delete "$INSTDIR\ZorLauncher.old.exe"
  Delete "$INSTDIR\launcher.json"
  Delete "$INSTDIR\selftest.log"
  Delete "$INSTDIR\selftest.log.tmp"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Удалить также настройки и сохранённый вход лоадера?$\r$\nФайлы игры останутся на месте." /SD IDNO IDYES removeData
    Goto done
  ${EndIf}
removeData:
  RMDir /r "${DATA_FOLDER}"
  RMDir "$APPDATA\Zorvane"
done:
SectionEnd
