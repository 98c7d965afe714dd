; Setup of Ferrowin Kestrix for the current Windows user: no elevation, a Start-menu entry and an
; uninstaller. Built by make_installer.cmake:
;   makensis -DVERSION=X.Y.Z -DSTAGE=<install tree> -DFILES=<file list> -DICON=<.ico> -DOUTFILE=<setup>
;
; Switches (any other is ignored, and the wizard runs as usual):
;   /VERYSILENT (or /S)    no window at all
;   /SUPPRESSMSGBOXES      every message box takes its default answer
;   /NORESTART             accepted; this setup never restarts Windows
;   /RESTARTKESTRIX=1      start the program once its files are in place
; The user's data ("Ferrowin Kestrix" in the local application data folder) is never touched: an
; upgrade and an uninstall change only the program's folder, its Start-menu entry and its
; uninstall entry.

!macro REQUIRE NAME
!ifndef ${NAME}
!error "${NAME} must be defined"
!endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE STAGE
!insertmacro REQUIRE FILES
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "Ferrowin Kestrix"
!define PROGRAM "ferrowin_kestrix.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\FerrowinKestrix"
; Held by the running program (its single-instance mutex).
!define PROGRAM_MUTEX "Local\FerrowinKestrix.Window"
; How long to wait for a running copy to end: 240 × 250 ms.
!define WAIT_ROUNDS 240

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Farsi"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_FARSI} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_FARSI} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_FARSI} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FARSI} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FARSI} "CompanyName" "Ferrowin"
VIAddVersionKey /LANG=${LANG_FARSI} "LegalCopyright" "Ferrowin"

Var SuppressBoxes
Var RestartProgram

; The switches of the command line; the same for the setup and the uninstaller.
!macro READ_SWITCHES UN
Function ${UN}ReadSwitches
    StrCpy $SuppressBoxes 0
    StrCpy $RestartProgram 0
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/VERYSILENT" $1
    ${IfNot} ${Errors}
    ${AndIf} $1 == ""
        SetSilent silent
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/SUPPRESSMSGBOXES" $1
    ${IfNot} ${Errors}
    ${AndIf} $1 == ""
        StrCpy $SuppressBoxes 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/RESTARTKESTRIX=" $1
    ${IfNot} ${Errors}
    ${AndIf} $1 == "1"
        StrCpy $RestartProgram 1
    ${EndIf}
FunctionEnd
!macroend
!insertmacro READ_SWITCHES ""
!insertmacro READ_SWITCHES "un."

; Waits for a running copy of the program to end (the updater starts this setup and then ends the
; program). When it does not end in time: the user may retry or stop; a setup without message boxes
; stops.
!macro WAIT_FOR_PROGRAM UN
Function ${UN}WaitForProgram
    StrCpy $R0 0
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${PROGRAM_MUTEX}") p.R1'
        ${If} $R1 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R1)'
        IntOp $R0 $R0 + 1
        ${If} $R0 >= ${WAIT_ROUNDS}
            ${If} ${Silent}
            ${OrIf} $SuppressBoxes == 1
                DetailPrint "${PRODUCT} is still running"
                Abort
            ${EndIf}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} هنوز باز است. آن را ببند و دوباره امتحان کن." /SD IDCANCEL IDRETRY +2
            Abort
            StrCpy $R0 0
        ${EndIf}
        Sleep 250
    ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM ""
!insertmacro WAIT_FOR_PROGRAM "un."

Function .onInit
    Call ReadSwitches
FunctionEnd

Function un.onInit
    Call un.ReadSwitches
FunctionEnd

Section "-Program"
    Call WaitForProgram
    ; An earlier version takes its own files away first; its uninstaller leaves the user's data.
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ExecWait '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
        Delete "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Ferrowin"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
    ${If} $RestartProgram == 1
        Exec '"$INSTDIR\${PROGRAM}"'
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.WaitForProgram
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    !include "${FILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR" ; last: its going tells that the uninstall is done
SectionEnd
