; The player's installer of the Windows launcher, made by scripts/package-windows with makensis:
; a per-user install into %LOCALAPPDATA%\Programs\Vantor (no administrator), a Start-menu
; shortcut, a desktop shortcut when asked for, and an uninstaller registered with Windows.
; /S installs silently (/DESKTOP adds the desktop shortcut then); installing over an installed
; launcher upgrades it, also while it runs. The uninstaller removes the launcher, its ".old"
; copies, its records and its shortcuts, and asks whether the game folder goes too (/S keeps it).
;
; package-windows defines: VERSION (v1.04.01), VERSION_DOTTED (1.4.1.0), COMPANY, COPYRIGHT,
; STAGE (the folder holding VantorLauncher.exe and licenses\), ICON, OUTFILE, and SIGN_COMMAND
; when the programs are signed (it signs the uninstaller; package-windows signs the rest).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantor"
; Where the installed launcher keeps the game (it finds it there by itself) and its own records.
!define GAME_FOLDER "$LOCALAPPDATA\Vantor"
!define RECORDS_FOLDER "$LOCALAPPDATA\VantorLauncher"

Name "Vantor"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantor"
BrandingText "Vantor ${VERSION}"

VIProductVersion "${VERSION_DOTTED}"
VIFileVersion "${VERSION_DOTTED}"
VIAddVersionKey /LANG=1033 "ProductName" "Vantor"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_DOTTED}"
VIAddVersionKey /LANG=1033 "FileDescription" "Vantor Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!ifdef SIGN_COMMAND
  ; The uninstaller is made while makensis runs; it is signed before it goes into the installer.
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\VantorLauncher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Vantor"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Vantor launcher" SecLauncher
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call MoveRunningLauncherAside
  ClearErrors
  File "/oname=VantorLauncher.exe" "${STAGE}/VantorLauncher.exe"
  ${If} ${Errors}
    Abort "Couldn't write $INSTDIR\VantorLauncher.exe"
  ${EndIf}
  RMDir /r "$INSTDIR\licenses"
  File /r "${STAGE}/licenses"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Vantor.lnk" "$INSTDIR\VantorLauncher.exe" "" "$INSTDIR\VantorLauncher.exe" 0
  ; The desktop section puts it back when it is chosen.
  Delete "$DESKTOP\Vantor.lnk"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vantor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\VantorLauncher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0  ; in KiB
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\Vantor.lnk" "$INSTDIR\VantorLauncher.exe" "" "$INSTDIR\VantorLauncher.exe" 0
SectionEnd

Function .onInit
  ; An upgrade keeps the desktop shortcut the player has; /DESKTOP asks for one.
  ${If} ${FileExists} "$DESKTOP\Vantor.lnk"
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; A launcher that runs cannot be written over, but Windows lets its file be renamed: it goes to
; the first free ".old" name, as the launcher's own update does, and is listed in the game
; folder's "update-old.txt", which the launcher's next start deletes.
Function MoveRunningLauncherAside
  ${IfNot} ${FileExists} "$INSTDIR\VantorLauncher.exe"
    Return
  ${EndIf}
  ClearErrors
  Delete "$INSTDIR\VantorLauncher.exe"
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  StrCpy $R0 "$INSTDIR\VantorLauncher.exe.old"
  StrCpy $R1 0
  ${Do}
    Delete $R0  ; a copy that no longer runs
    ${IfNot} ${FileExists} $R0
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R1 > 20
      Abort "Couldn't move the running $INSTDIR\VantorLauncher.exe aside: close the Vantor launcher and try again."
    ${EndIf}
    StrCpy $R0 "$INSTDIR\VantorLauncher.exe.$R1.old"
  ${Loop}
  ClearErrors
  Rename "$INSTDIR\VantorLauncher.exe" $R0
  ${If} ${Errors}
    Abort "Couldn't move the running $INSTDIR\VantorLauncher.exe aside: close the Vantor launcher and try again."
  ${EndIf}
  StrCpy $0 $R0
  Call ListOldCopy
FunctionEnd

; Appends the path in $0 to the game folder's "update-old.txt" as one line in UTF-8, as the
; launcher reads it (NSIS itself writes text in the system's code page). Nothing when the game
; folder is not there: then no launcher has run.
Function ListOldCopy
  ${IfNot} ${FileExists} "${GAME_FOLDER}\*.*"
    Return
  ${EndIf}
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
  ${If} $2 <= 1
    Return
  ${EndIf}
  System::Alloc $2
  Pop $3
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0) i .r2'
  IntOp $2 $2 - 1  ; without the closing NUL
  ClearErrors
  FileOpen $4 "${GAME_FOLDER}\update-old.txt" a
  ${IfNot} ${Errors}
    FileSeek $4 0 END
    System::Call 'kernel32::WriteFile(p r4, p r3, i r2, *i .r5, p 0) i .r6'
    FileWrite $4 "$\r$\n"
    FileClose $4
  ${EndIf}
  System::Free $3
FunctionEnd

Section "Uninstall"
  ; A running launcher's file cannot be deleted, and after an upgrade over it the launcher runs
  ; from an ".old" copy: while any of them runs nothing else is removed.
  ; (Testing the error flag clears it.)
  retry:
  ClearErrors
  Delete "$INSTDIR\VantorLauncher.exe.old"
  Delete "$INSTDIR\VantorLauncher.exe.*.old"
  ${IfNot} ${Errors}
    Delete "$INSTDIR\VantorLauncher.exe"
    ${IfNot} ${Errors}
      Goto removed
    ${EndIf}
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "The Vantor launcher is running. Close it, then try again." /SD IDCANCEL IDRETRY retry
  Abort "The Vantor launcher is running: nothing was removed."
  removed:
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"  ; only when nothing else is installed there
  Delete "$SMPROGRAMS\Vantor.lnk"
  Delete "$DESKTOP\Vantor.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The launcher's records (the servers it knows) go with it.
  RMDir /r "${RECORDS_FOLDER}"
  ${If} ${FileExists} "${GAME_FOLDER}\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the game folder as well?$\r$\n$\r$\n${GAME_FOLDER}$\r$\n$\r$\nIt holds the installed game and the log-in the launcher remembers." /SD IDNO IDNO keep_game
    RMDir /r "${GAME_FOLDER}"
    keep_game:
  ${EndIf}
SectionEnd
